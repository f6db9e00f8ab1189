// The pure parts of the management server's guards: which changes count as
// sent from another site, and how many wrong passwords an address may try,
// on a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "web/orva_login_limit.h"
#include "web/orva_origin.h"

using namespace std::chrono_literals;

namespace {

using Clock = OrvaLoginLimiter::Clock;

constexpr uint32_t kAddress = 0x7F000001;  // 127.0.0.1
constexpr uint32_t kOther = 0x7F000002;

}  // namespace

TEST(CrossSite, OnlyThisServersOwnPageOrNoPageAtAllMayChangeTheService) {
    struct Case {
        const char* host;
        const char* origin;
        const char* referer;
        bool tls;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", nullptr, nullptr, false, true},  // curl, scripts
        {nullptr, nullptr, nullptr, false, true},
        {"127.0.0.1:8080", "http://127.0.0.1:8080", nullptr, false, true},
        {"Console.Example:8080", "http://console.example:8080", "http://evil.example/", false, true},
        {"console.example", "http://console.example", nullptr, false, true},
        {"console.example", "http://console.example:80", nullptr, false, true},
        {"console.example:443", "https://console.example", nullptr, true, true},
        {"[::1]:8080", "http://[::1]:8080", nullptr, false, true},
        {"127.0.0.1:8080", nullptr, "http://127.0.0.1:8080/?x=1", false, true},
        {"127.0.0.1:8080", "http://evil.example", nullptr, false, false},
        {"127.0.0.1:8080", "http://127.0.0.1:8081", nullptr, false, false},
        {"127.0.0.1:8080", "http://127.0.0.1", nullptr, false, false},
        {"127.0.0.1:8080", "https://127.0.0.1:8080", nullptr, false, false},  // not the scheme served
        {"127.0.0.1:8080", "http://127.0.0.1:8080.evil.example", nullptr, false, false},
        {"127.0.0.1:8080", "http://127.0.0.1:8080@evil.example", nullptr, false, false},
        {"127.0.0.1:8080", "null", nullptr, false, false},
        {"127.0.0.1:8080", "null", "http://127.0.0.1:8080/", false, false},
        {"127.0.0.1:8080", nullptr, "http://evil.example/127.0.0.1:8080", false, false},
        {"127.0.0.1:8080", nullptr, "about:blank", false, false},
        {nullptr, "http://127.0.0.1:8080", nullptr, false, false},
        {"127.0.0.1:", "http://127.0.0.1:", nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host ? c.host : "-") + " " + (c.origin ? c.origin : "-") + " " +
                     (c.referer ? c.referer : "-"));
        const char* refusal = orvaCrossSiteRefusal({c.host, c.origin, c.referer, c.tls});
        EXPECT_EQ(c.allowed, refusal == nullptr) << (refusal ? refusal : "");
    }
    EXPECT_TRUE(orvaChangesState("/status", "", true));
    EXPECT_TRUE(orvaChangesState("/Channel3", "Remove", false));
    EXPECT_TRUE(orvaChangesState("/channel3", "stop", false));
    EXPECT_FALSE(orvaChangesState("/channel3", "", false));
    EXPECT_FALSE(orvaChangesState("/channel3", "output=1", false));
    EXPECT_FALSE(orvaChangesState("/global_config", "", false));
}

TEST(LoginLimits, FiveWrongWithinTheWindowMakeAnAddressWaitTwiceAsLongEachTimeUpToTheLongest) {
    OrvaLoginLimiter limiter;
    Clock::time_point now = Clock::now();
    for (int i = 0; i < 4; i++) {
        limiter.wrongPassword(kAddress, now);
        now += 10s;
    }
    EXPECT_EQ(0ms, limiter.waitLeft(kAddress, now));
    limiter.wrongPassword(kAddress, now);
    EXPECT_EQ(15s, limiter.waitLeft(kAddress, now));
    EXPECT_EQ(0ms, limiter.waitLeft(kOther, now));

    // Each wait that follows doubles, up to five minutes.
    for (auto expected : {30s, 60s, 120s, 240s, 300s, 300s}) {
        now += limiter.waitLeft(kAddress, now);
        EXPECT_EQ(0ms, limiter.waitLeft(kAddress, now));
        for (int i = 0; i < 5; i++)
            limiter.wrongPassword(kAddress, now);
        EXPECT_EQ(std::chrono::milliseconds(expected), limiter.waitLeft(kAddress, now));
    }

    // Quiet for long enough, the address starts from the first wait again;
    // the right password forgets it at once.
    now += 20min;
    for (int i = 0; i < 5; i++)
        limiter.wrongPassword(kAddress, now);
    EXPECT_EQ(15s, limiter.waitLeft(kAddress, now));
    limiter.rightPassword(kAddress);
    EXPECT_EQ(0ms, limiter.waitLeft(kAddress, now));
}

TEST(LoginLimits, WrongOnesSpreadBeyondTheWindowNeverAddUp) {
    OrvaLoginLimiter limiter;
    Clock::time_point now = Clock::now();
    for (int i = 0; i < 50; i++) {
        limiter.wrongPassword(kAddress, now);
        now += 15s;  // four per minute
    }
    EXPECT_EQ(0ms, limiter.waitLeft(kAddress, now));
}

TEST(LoginLimits, AStaleCookieCountsOnceAMinuteAndDistinctGuessesEachCount) {
    OrvaLoginLimiter limiter;
    Clock::time_point now = Clock::now();
    // A page polling every second with its old cookie.
    for (int i = 0; i < 300; i++) {
        limiter.wrongCookie(kAddress, "old", now);
        now += 1s;
    }
    EXPECT_EQ(0ms, limiter.waitLeft(kAddress, now));
    for (const char* guess : {"a", "b", "c", "d", "e"})
        limiter.wrongCookie(kAddress, guess, now);
    EXPECT_GT(limiter.waitLeft(kAddress, now), 0ms);
}

TEST(LoginLimits, OneLogLinePerAddressAMinuteAndABoundedTable) {
    OrvaLoginLimiter limiter(OrvaLoginLimits{60s, 5, 15s, 300s, 100});
    Clock::time_point now = Clock::now();
    EXPECT_TRUE(limiter.logRefusal(kAddress, now));
    EXPECT_FALSE(limiter.logRefusal(kAddress, now + 59s));
    EXPECT_TRUE(limiter.logRefusal(kAddress, now + 61s));
    EXPECT_TRUE(limiter.logRefusal(kOther, now + 61s));

    // A flood of addresses keeps the table at its bound, and the newest
    // wait is still in force.
    for (uint32_t address = 1; address <= 10000; address++)
        limiter.wrongPassword(address, now);
    for (int i = 0; i < 5; i++)
        limiter.wrongPassword(kAddress, now);
    EXPECT_LE(limiter.addressesKept(), 100u);
    EXPECT_EQ(15s, limiter.waitLeft(kAddress, now));
}
