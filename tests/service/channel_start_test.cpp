// Channel start as the transcoder sees it: the line a fake child reads from
// its standard input, for the option texts and addresses a channel composes.
#include <filesystem>
#include <regex>

#include "config/orva_channel.h"
#include "engine/engine_fixture.h"
#include "engine/orva_text.h"
#include "playlist/orva_playlist.h"
#include "service/orva_channel_ctl.h"

using namespace std::chrono_literals;

namespace {

class ChannelStartTest : public EngineTest {
protected:
    void SetUp() override {
        ASSERT_EQ(0, initEngine("printf '%s\\n' \"$line\" >> \"$here/lines.txt\"\n" + body()));
        memset(g_orvaChannels, 0, sizeof g_orvaChannels);
        g_globalSettings.AutoRestart = 0;
        std::filesystem::create_directories(dir / "media");
        writeFile(dir / "media/in.ts", "");
    }
    void TearDown() override {
        EngineTest::TearDown();
        g_globalSettings.AutoRestart = 0;
    }
    virtual std::string body() const { return "exit 0"; }

    // Channel 1: the local file media/in.ts into one H.264 file target.
    ORVA_CHANNEL_TAG& channel(int index = 0) {
        ORVA_CHANNEL_TAG& ch = g_orvaChannels[index];
        if (ch.NumInputs == 0) {
            ch.NumInputs = 1;
            copyText(ch.Sources[0].File, dir / "media/in.ts");
            ch.Sources[0].pszAddress = ch.Sources[0].File;
            ch.NumOutputs = 1;
            copyText(ch.Targets[0].File, dir / "out.ts");
            ch.Targets[0].pszAddress = ch.Targets[0].File;
            ch.Targets[0].Video.VideoEnable = 1;
            ch.Targets[0].Video.VideoCodec = ORVA_VIDEO_H264;
        }
        return ch;
    }

    // Starts the channel and returns the line its child read, after the token.
    std::string lineOf(int index = 0) {
        std::filesystem::remove(dir / "line.txt");
        EXPECT_EQ(0, orvaStartChannel(index));
        EXPECT_TRUE(waitUntil([&] { return fileExists(dir / "line.txt"); }, 5s));
        EXPECT_TRUE(pollUntil([&] { return orvaGetState(index) == ORVA_STATE_IDLE; }, 5s));
        std::string line = readFile(dir / "line.txt");
        return line.substr(line.find(' ') + 1);
    }

    static bool holds(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};

}  // namespace

TEST_F(ChannelStartTest, ASingleLocalFileLoopsOnlyWhileAutomaticRestartIsOn) {
    channel();
    g_globalSettings.AutoRestart = 10;
    EXPECT_TRUE(holds(lineOf(), "-v 32 -loop_input   -re -i \"" + dir / "media/in.ts\" "));
    g_globalSettings.AutoRestart = 0;
    EXPECT_FALSE(holds(lineOf(), "-loop_input"));
    g_globalSettings.AutoRestart = 10;
    copyText(channel().Sources[0].File, "udp://127.0.0.1:5000");
    EXPECT_FALSE(holds(lineOf(), "-loop_input"));
}

TEST_F(ChannelStartTest, HardwareDecodingGetsTheTargetSizeAndDeinterlacing) {
    ORVA_CHANNEL_TAG& ch = channel();
    copyText(ch.SourceVideoParam, "-hwaccel cuvid");
    copyText(ch.SourceParam, "-probesize 32");
    ch.Targets[0].Video.VideoWidth = 1280;
    ch.Targets[0].Video.VideoHeight = 720;
    ch.Targets[0].Video.VideoDeinterlace = 1;
    EXPECT_TRUE(holds(lineOf(), "-v 32 -hwaccel cuvid -resize 1280x720 -deint adaptive -probesize 32 -re -i "));

    ch.NumOutputs = 2;
    ch.Targets[1] = ch.Targets[0];
    copyText(ch.Targets[1].File, dir / "second.ts");
    EXPECT_TRUE(holds(lineOf(), "-v 32 -hwaccel cuvid -deint adaptive -probesize 32 -re -i "));
}

TEST_F(ChannelStartTest, FiltersAreEscapedAndClosedOnce) {
    ORVA_CHANNEL_TAG& ch = channel();
    copyText(ch.MapParam, "-map 0");
    copyText(ch.Targets[0].VideoParam, "-tune zerolatency");
    copyText(ch.Targets[0].AudioParam, "-af volume=2");
    copyText(ch.TargetParam, "-metadata title=x");
    ch.Filters = 3;
    copyText(ch.Filter[0], "scale=1280:720");
    copyText(ch.Filter[1], "");
    copyText(ch.Filter[2], "yadif\\x");
    EXPECT_TRUE(holds(lineOf(), "-map 0 -tune zerolatency -vf \"[in] scale=1280\\:720, , yadif\\\\x [out]\" "
                                "-af volume=2 -metadata title=x"));

    ch.Filters = 1;
    copyText(ch.Filter[0], "hflip [out]");
    ch.MapParam[0] = ch.Targets[0].VideoParam[0] = '\0';
    EXPECT_TRUE(holds(lineOf(), " -vf \"[in] hflip [out]\" -af volume=2"));

    // Without filters the blank before them and the joining blank both stay.
    ch.Filters = 0;
    copyText(ch.FormatParam, "-movflags faststart");
    EXPECT_TRUE(holds(lineOf(), "-movflags faststart  -af volume=2 -metadata title=x"));
}

TEST_F(ChannelStartTest, RtmpTargetsCarryCredentialsAndTheirPlayerLocation) {
    ORVA_CHANNEL_TAG& ch = channel();
    ORVA_CHANNEL_TARGET_TAG& rtmp = ch.Targets[0];
    rtmp.Format = ORVA_FORMAT_RTMP;
    copyText(rtmp.File, "rtmp://origin.example:1935/live/cam1");
    copyText(rtmp.RTMPPubUser, "bob");
    copyText(rtmp.RTMPPubPass, "s3cret");
    copyText(rtmp.RTMPFlashVer, "FMLE/3.0");
    std::string line = lineOf();
    EXPECT_TRUE(holds(line, "-rtmp_flashver FMLE/3.0 -rtmp_swfurl rtmp://origin.example:1935/live "));
    EXPECT_TRUE(holds(line, "\"rtmp://bob:s3cret@origin.example:1935/live/cam1\""));

    rtmp.RTMPPubPass[0] = rtmp.RTMPFlashVer[0] = '\0';
    copyText(rtmp.RTMPSwfUrl, "http://player.example/p.swf");
    line = lineOf();
    EXPECT_TRUE(holds(line, "\"rtmp://bob@origin.example:1935/live/cam1\""));
    EXPECT_TRUE(holds(line, "-rtmp_swfurl http://player.example/p.swf"));
    EXPECT_FALSE(holds(line, "-rtmp_flashver"));

    // Without an application there is no player location to derive.
    rtmp.RTMPPubUser[0] = rtmp.RTMPSwfUrl[0] = '\0';
    copyText(rtmp.File, "rtmp://origin.example/live");
    line = lineOf();
    EXPECT_FALSE(holds(line, "-rtmp_swfurl"));
    EXPECT_TRUE(holds(line, "\"rtmp://origin.example/live\""));
}

TEST_F(ChannelStartTest, RecordingsGetATimeStampInTheirFileName) {
    ORVA_CHANNEL_TAG& ch = channel();
    std::smatch match;
    std::string line = lineOf();
    std::regex stamped("\"" + dir.path() + "/out-(\\d{8})-(\\d{6})\\.ts\"");
    ASSERT_TRUE(std::regex_search(line, match, stamped)) << line;
    char today[16];
    time_t now = time(nullptr);
    strftime(today, sizeof today, "%Y%m%d", localtime(&now));
    EXPECT_EQ(today, match[1].str());

    copyText(ch.Targets[0].File, dir / "out");
    EXPECT_TRUE(holds(lineOf(), "\"" + dir / "out\""));
    copyText(ch.Targets[0].File, dir / "v1.0/out");
    EXPECT_TRUE(holds(lineOf(), "\"" + dir / "v1.0/out\""));
    ch.Targets[0].Format = ORVA_FORMAT_UDPTS;
    copyText(ch.Targets[0].File, "udp://127.0.0.1:5000?pkt_size=1316");
    EXPECT_TRUE(holds(lineOf(), " udp://127.0.0.1:5000?pkt_size=1316 "));
}

TEST_F(ChannelStartTest, TextsThatDoNotFitRefuseTheStartAndSayWhich) {
    ORVA_CHANNEL_TAG& ch = channel();
    g_globalSettings.AutoRestart = 1;
    std::string longText(999, 'x');
    copyText(ch.SourceVideoParam, longText);
    copyText(ch.SourceParam, longText);
    EXPECT_EQ(ORVA_ERR_TEXT_TOO_LONG, orvaStartChannel(0));
    EXPECT_TRUE(holds(logOf(0), "channel start refused: the input option text does not fit its buffer\n"));

    ch.SourceParam[0] = '\0';
    ORVA_CHANNEL_TARGET_TAG& rtmp = ch.Targets[0];
    copyText(rtmp.File, "rtmp://h/a/" + std::string(900, 's'));
    copyText(rtmp.RTMPPubUser, std::string(60, 'u'));
    copyText(rtmp.RTMPPubPass, std::string(60, 'p'));
    EXPECT_EQ(ORVA_ERR_TEXT_TOO_LONG, orvaStartChannel(0));
    EXPECT_TRUE(holds(logOf(0), "refused: the address of target 1 does not fit"));

    rtmp.RTMPPubUser[0] = '\0';
    copyText(ch.Targets[0].VideoParam, longText);
    copyText(ch.TargetParam, longText);
    copyText(ch.MapParam, "-map 0");
    EXPECT_EQ(ORVA_ERR_TEXT_TOO_LONG, orvaStartChannel(0));
    EXPECT_TRUE(holds(logOf(0), "refused: the option text of target 1 does not fit"));
    EXPECT_EQ(ORVA_STATE_IDLE, orvaGetState(0));
    EXPECT_FALSE(fileExists(dir / "lines.txt"));
}

TEST_F(ChannelStartTest, TimeShiftRunsARecorderAndAPlayerOnItsFeed) {
    ORVA_CHANNEL_TAG& ch = channel();
    ch.TimeShiftSec = 30;
    copyText(ch.TimeShiftCacheFolder, dir / "cache");
    copyText(ch.Targets[0].VideoParam, "-preset veryfast");
    ch.Targets[0].Format = ORVA_FORMAT_UDPTS;
    copyText(ch.Targets[0].File, "udp://127.0.0.1:5000");
    ASSERT_EQ(0, orvaStartChannel(0));
    ASSERT_TRUE(pollUntil([&] { return readFile(dir / "lines.txt").size() > 0 &&
                                       orvaGetState(0) == ORVA_STATE_IDLE &&
                                       orvaGetState(64) == ORVA_STATE_IDLE; }, 5s));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "cache"));
    std::string recorder = readFile(dir / "log/orva_065.log");
    std::string player = readFile(dir / "log/orva_001.log");
    std::string feed = "\"" + dir / "cache/feed001.ffm\"";
    EXPECT_TRUE(holds(recorder, "-re -i \"" + dir / "media/in.ts\" ")) << recorder;
    EXPECT_TRUE(holds(recorder, "-preset veryfast  -wrap_time 60 ")) << recorder;
    EXPECT_TRUE(holds(recorder, "-y " + feed)) << recorder;
    EXPECT_TRUE(holds(player, "-v 32 -wrap_time 60 -re -i " + feed + " -an -c:v copy")) << player;
    EXPECT_TRUE(holds(player, "-f mpegts udp://127.0.0.1:5000 ")) << player;
    EXPECT_FALSE(holds(player, "-preset")) << player;
}

// Twice a delay beyond the longest one (a day) must not overflow into a
// negative wrap time: both sides wrap at two days.
TEST_F(ChannelStartTest, TimeShiftsBeyondADayWrapAtTwoDays) {
    for (int32_t seconds : {86401, 1073741824, INT32_MAX}) {
        SCOPED_TRACE(seconds);
        std::filesystem::remove(dir / "log/orva_001.log");
        std::filesystem::remove(dir / "log/orva_065.log");
        ORVA_CHANNEL_TAG& ch = channel();
        ch.TimeShiftSec = seconds;
        copyText(ch.TimeShiftCacheFolder, dir / "cache");
        ASSERT_EQ(0, orvaStartChannel(0));
        ASSERT_TRUE(pollUntil([&] { return orvaGetState(0) == ORVA_STATE_IDLE &&
                                           orvaGetState(64) == ORVA_STATE_IDLE; }, 5s));
        EXPECT_TRUE(holds(readFile(dir / "log/orva_065.log"), " -wrap_time 172800 "));
        EXPECT_TRUE(holds(readFile(dir / "log/orva_001.log"), "-v 32 -wrap_time 172800 -re -i "));
    }
}

TEST_F(ChannelStartTest, AFolderSourcePlaysThePlaylistsCurrentFile) {
    ORVA_CHANNEL_TAG& ch = channel();
    std::filesystem::create_directories(dir / "clips");
    copyText(ch.Sources[0].File, dir / "clips");
    EXPECT_EQ(ORVA_ERR_NO_PLAYLIST, orvaStartChannel(0));
    EXPECT_EQ(ORVA_STATE_IDLE, orvaGetState(0));

    writeFile(dir / "clips/a.ts", "");
    std::string line = lineOf();
    EXPECT_TRUE(holds(line, "-re -i \"" + dir / "clips/a.ts\"")) << line;
    EXPECT_STREQ(g_orvaPlaylists[0].GetCurFile(), ch.Sources[0].pszAddress);
    char status[64] = "unchanged";
    orvaGetChannelStatus(0, status, sizeof status);
    EXPECT_STREQ("a.ts", status);

    // A second folder source rebuilds the one playlist of the channel.
    std::filesystem::create_directories(dir / "more");
    writeFile(dir / "more/b.ts", "");
    ch.NumInputs = 2;
    copyText(ch.Sources[1].File, dir / "more");
    line = lineOf();
    EXPECT_TRUE(holds(line, "-re -i \"" + dir / "clips/a.ts\" -re -i \"" + dir / "more/b.ts\"")) << line;
    EXPECT_STREQ((dir / "more/b.ts").c_str(), ch.Sources[0].pszAddress);
}

namespace {

class ChannelStatusTest : public ChannelStartTest {
    std::string body() const override {
        return "sleep 0.3\necho 'frame=1 time=01:02:03.04 bitrate=1234.5kbits/s'\nexec sleep 30";
    }
};

}  // namespace

TEST_F(ChannelStatusTest, ShowsStreamTimeAndBitrateOnceTheTranscoderReportsThem) {
    channel();
    ASSERT_EQ(0, orvaStartChannel(0));
    char status[64] = "unchanged";
    orvaGetChannelStatus(0, status, sizeof status);
    EXPECT_STREQ("unchanged", status);
    ASSERT_TRUE(pollUntil([] { return orvaGetStreamBitrate(0) >= 0; }, 5s));
    orvaGetChannelStatus(0, status, sizeof status);
    EXPECT_STREQ("01:02:03   1234Kbps", status);
    char tiny[6] = "";
    orvaGetChannelStatus(0, tiny, sizeof tiny);
    EXPECT_STREQ("01:02", tiny);
    orvaStopChannel(0, ORVA_STOP_FORCED);
}
