// orva_channel_texts.cpp: input options, target addresses and target options.
#include "orva_channel_texts.h"

#include <cstring>

#include "orva_folders.h"

namespace {

constexpr std::string_view kCuvid = "-hwaccel cuvid ";

// A piece of an option text, set off from what precedes it by one blank.
void appendJoined(TextCursor& text, std::string_view piece) {
    if (piece.empty())
        return;
    if (text.length() > 0)
        append(text, " ");
    append(text, piece);
}

// A single local file plays in a loop while automatic restart is on.
bool loopsInput(const ORVA_CHANNEL_TAG& ch) {
    const ORVA_CHANNEL_SOURCE_TAG& source = ch.Sources[0];
    return source.Format == ORVA_FORMAT_FILE && !isStreamUrl(source.File) &&
           !isDirectory(source.File) && g_globalSettings.AutoRestart != 0;
}

// Credentials go between the scheme and the host: scheme://user:pass@host/app/stream.
void appendRtmpCredentials(const ORVA_CHANNEL_TARGET_TAG& target, TextCursor& text) {
    std::string_view file = fieldText(target.File);
    std::string_view original = target.pszAddress ? std::string_view(target.pszAddress) : file;
    size_t scheme = file.find("://");
    size_t rest = original.find("://");
    append(text, file.substr(0, scheme + 3));
    append(text, fieldText(target.RTMPPubUser));
    if (target.RTMPPubPass[0] != '\0') {
        append(text, ":");
        append(text, fieldText(target.RTMPPubPass));
    }
    append(text, "@");
    if (rest != std::string_view::npos)
        append(text, original.substr(rest + 3));
}

// Every start of a recording writes a new file: rec.ts becomes rec-20190415-093000.ts.
// Only a "." in the file's own name counts, so a dotted folder is never renamed.
void appendTimeStamped(std::string_view file, time_t now, TextCursor& text) {
    size_t nameStart = file.rfind('/');
    nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
    size_t dot = file.rfind('.');
    if (dot == std::string_view::npos || dot < nameStart) {
        append(text, file);
        return;
    }
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &local);
    append(text, file.substr(0, dot));
    append(text, stamp);
    append(text, file.substr(dot));
}

// -vf "[in] scale=1280\:720, yadif [out]": colons and backslashes are escaped
// so the transcoder does not read them as filter syntax.
void appendFilters(const ORVA_CHANNEL_TAG& ch, TextCursor& text) {
    int count = ch.Filters > kOrvaMaxFilters ? kOrvaMaxFilters : ch.Filters;
    if (count <= 0)
        return;
    append(text, "-vf \"[in] ");
    for (int k = 0; k < count; k++) {
        if (k > 0)
            append(text, ", ");
        for (char c : fieldText(ch.Filter[k])) {
            if (c == ':' || c == '\\')
                append(text, "\\");
            append(text, std::string_view(&c, 1));
        }
    }
    if (!text.holds("[out]"))
        append(text, " [out]");
    append(text, "\"");
}

// scheme://host/application, the default player location of an RTMP target.
std::string_view derivedSwfUrl(std::string_view file) {
    size_t slashes = file.find("//");
    if (slashes == std::string_view::npos)
        return {};
    size_t host = file.find('/', slashes + 2);
    if (host == std::string_view::npos)
        return {};
    size_t application = file.find('/', host + 1);
    if (application == std::string_view::npos)
        return {};
    return file.substr(0, application);
}

void appendRtmpOptions(const ORVA_CHANNEL_TARGET_TAG& target, TextCursor& text) {
    if (target.RTMPFlashVer[0] != '\0') {
        appendJoined(text, "-rtmp_flashver ");
        append(text, fieldText(target.RTMPFlashVer));
    }
    std::string_view swfUrl = fieldText(target.RTMPSwfUrl);
    if (swfUrl.empty())
        swfUrl = derivedSwfUrl(fieldText(target.File));
    if (!swfUrl.empty()) {
        appendJoined(text, "-rtmp_swfurl ");
        append(text, swfUrl);
    }
}

}  // namespace

bool orvaComposeInputOptions(const ORVA_CHANNEL_TAG& ch, TextCursor& text) {
    if (loopsInput(ch))
        append(text, "-loop_input ");
    append(text, fieldText(ch.SourceVideoParam));
    append(text, " ");
    if (text.holds(kCuvid)) {
        const ORVA_VIDEO_TAG& video = ch.Targets[0].Video;
        if (ch.NumOutputs == 1 && video.VideoWidth != 0 && video.VideoHeight != 0)
            appendf(text, "-resize %dx%d ", video.VideoWidth, video.VideoHeight);
        if (video.VideoDeinterlace == 1)
            append(text, "-deint adaptive ");
    }
    append(text, fieldText(ch.SourceParam));
    return !text.truncated;
}

bool orvaComposeTargetAddress(const ORVA_CHANNEL_TARGET_TAG& target, time_t now, TextCursor& text) {
    char address[ORVA_TEXT_SIZE];
    TextCursor plain(address, sizeof address);
    if (isRtmpUrl(target.File) && target.RTMPPubUser[0] != '\0')
        appendRtmpCredentials(target, plain);
    else
        append(plain, fieldText(target.File));
    if (plain.truncated)
        return false;
    if (target.Format == ORVA_FORMAT_FILE && !isStreamUrl(address))
        appendTimeStamped(plain.view(), now, text);
    else
        append(text, plain.view());
    return !text.truncated;
}

bool orvaComposeTargetOptions(const ORVA_CHANNEL_TAG& ch, const ORVA_CHANNEL_TARGET_TAG& target,
                              const char* address, TextCursor& text) {
    appendJoined(text, fieldText(ch.MapParam));
    appendJoined(text, fieldText(ch.FormatParam));
    appendJoined(text, fieldText(target.VideoParam));
    if (text.length() > 0)
        append(text, " ");
    appendFilters(ch, text);
    appendJoined(text, fieldText(target.AudioParam));
    if (isRtmpUrl(address))
        appendRtmpOptions(target, text);
    appendJoined(text, fieldText(ch.TargetParam));
    return !text.truncated;
}
