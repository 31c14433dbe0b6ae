// Resident memory per instance: the plug-in library loaded as a DAW loads
// it (VSTPluginMain, as the render host does), eight instances in one
// process, the effect slot off. Measured as the growth of the process's
// resident set from the first instance to the ninth, divided by eight, so
// what the process and the first instance share is not counted. Another
// process's load does not change this process's resident set.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/plugin_under_test.h"
#include "tools/host/plugin_host.h"

namespace {

// Resident bytes of this process (VmRSS).
long ResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream in(line.substr(6));
            long kb = 0;
            in >> kb;
            return kb * 1024;
        }
    }
    return -1;
}

// Resident bytes added per instance by eight more instances at this rate,
// each started, fed a few silent blocks and asked for its state. Measured in a child process of
// its own, so that no memory another measure freed is handed out again.
double BytesPerInstance(double rate) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::close(fds[0]);
        const std::string library = PluginUnderTest();
        std::vector<std::unique_ptr<xj3host::PluginHost>> hosts;
        auto start = [&] {
            auto h = std::make_unique<xj3host::PluginHost>();
            if (!h->Load(library) || !h->Start(rate, 512)) return false;
            std::vector<float> left(512), right(512);
            for (int i = 0; i < 8; ++i) h->Process(left.data(), right.data(), 512);
            // As a DAW saving its project.
            if (h->GetChunk().empty()) return false;
            hosts.push_back(std::move(h));
            return true;
        };
        double perInstance = -1;
        if (start()) {
            const long before = ResidentBytes();
            bool all = true;
            for (int i = 0; i < 8; ++i) all = start() && all;
            if (all) perInstance = static_cast<double>(ResidentBytes() - before) / 8.0;
        }
        const ssize_t written = ::write(fds[1], &perInstance, sizeof perInstance);
        ::_exit(written == sizeof perInstance ? 0 : 1);
    }
    ::close(fds[1]);
    double perInstance = -1;
    if (::read(fds[0], &perInstance, sizeof perInstance) != sizeof perInstance) perInstance = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return perInstance;
}

// The effect slot's two delay lines, sized by the rate and made when the
// graph is built: two lines of 2^21 floats up to 48 kHz, 2^23 above 96 kHz.
double DelayLinesMb(double rate) {
    const double floats = rate < 24001 ? 1048576.0 : rate < 48001 ? 2097152.0 : rate < 96001 ? 4194304.0 : 8388608.0;
    return 2.0 * floats * sizeof(float) / (1024.0 * 1024.0);
}

}  // namespace

// Everything an instance holds beside the delay lines while the effect is
// off stays within 6 MB at 44.1 kHz (buffers that follow the rate make a
// little more at 192 kHz, where the graph is built again for the rate).
TEST(PluginMemory, AnInstanceHoldsItsDelayLinesAndLittleMore) {
    if (PluginUnderTest().empty()) GTEST_SKIP() << "velmora_xj3_vst not built";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own memory (shadow, red zones) is counted with the instance's";
#endif
    testing::internal::CaptureStderr();
    const double mb44 = BytesPerInstance(44100.0) / (1024.0 * 1024.0);
    const double mb192 = BytesPerInstance(192000.0) / (1024.0 * 1024.0);
    testing::internal::GetCapturedStderr();
    std::printf("resident memory per instance: %.1f MB at 44.1 kHz, %.1f MB at 192 kHz\n", mb44, mb192);
    ASSERT_GT(mb44, 0.0) << "the measure failed";
    ASSERT_GT(mb192, 0.0) << "the measure failed";
    EXPECT_LT(mb44, DelayLinesMb(44100.0) + 6.0);
    EXPECT_LT(mb192, DelayLinesMb(192000.0) + 10.0);
    // The measure sees the delay lines.
    EXPECT_GT(mb44, DelayLinesMb(44100.0) * 0.5);
}
