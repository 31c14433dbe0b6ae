// The standalone program as a user starts it: under a display of its own it
// boots the instrument from the scripts beside it, and a termination request
// ends it in order, writing its settings file into the user's configuration
// folder.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/xvfb.h"

namespace {

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

TEST(StandaloneProgramRun, StartsBootsItsInstrumentAndEndsInOrderOnRequest) {
    if (std::string(XJ3_STANDALONE).empty()) GTEST_SKIP() << "built without the standalone program";
    char pattern[] = "/tmp/xj3-standalone-run-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string config = pattern;
    // The program inherits this process's display (a private Xvfb where one is installed).
    if (!xj3test::EnsureDisplay()) GTEST_SKIP() << "no display";
    const std::string command = "XDG_CONFIG_HOME=" + Quote(config) + " XJ3_DEBUG=1 " +
                                " sh -c '\"$0\" & p=$!; sleep 4; kill -TERM $p; wait $p' " + Quote(XJ3_STANDALONE) +
                                " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) output += buffer;
    const int status = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("velmora_xj3_standalone Data"), std::string::npos) << output;
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;

    std::ifstream in(config + "/Quorvane/Velmora XJ-3/Settings/Standalone Settings.json");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\"version\": \"0.0.1\""), std::string::npos) << text.str();
    std::filesystem::remove_all(config);
}
