// The waveform display's back end: pair timing, scrolling, buffers that
// come and go.
#include <gtest/gtest.h>

#include <limits>

#include "modular/shared_buffer.h"
#include "modules/metering/metering_factories.h"
#include "tests/support/module_rig.h"

namespace metering_test {

using namespace qvn::metering;
using xj3test::Rig;

namespace {

// Passes the buffer by address with its slot number in `index`; a nonzero result means the module
// took it.
bool AttachBuffer(t_module* m, const SharedBuffer& b, intptr_t index) {
    return m->attach(m, ATTACH_WAVEFORM_BUFFER, &b, index) != 0;
}

TEST(Waveform, PairsOf2205FramesScrollInOldestFirst) {
    Rig r(create_waveform("44100 1024 wave"));
    EXPECT_EQ(r.Object<WaveformDisplayBackend>().Reducer(0).block_length(), 2205);
    SharedBuffer b = SharedBuffer::Make(6);
    for (int i = 0; i < 6; ++i) b.data[i] = 9.0f;
    // The module writes into the storage this handle shares, so the test reads the results
    // directly from `b.data`.
    ASSERT_TRUE(AttachBuffer(r.dut, b, 0));
    // Block k holds the constant k + 1 on input 1.
    for (int block = 0; block < 2; ++block) {
        r.Fill(1, static_cast<float>(block + 1));
        // Five runs of 441 frames make exactly one block of 2205.
        for (int done = 0; done < 2205; done += 441) r.Run(441);
    }
    EXPECT_EQ(b.data[2], 9.0f);  // frame 4410 is in: the second pair waits for frame 4411
    EXPECT_EQ(b.data[4], 1.0f);
    r.Fill(1, 3.0f);
    r.Run(1);
    // Each new pair enters at the end and moves the others left by two floats: 1, 1 went in at
    // indexes 4 and 5, then moved to 2 and 3 when 2, 2 arrived.
    const float expected[6] = {9.0f, 9.0f, 1.0f, 1.0f, 2.0f, 2.0f};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(b.data[i], expected[i]) << i;
    // Frame 4411 closed the second block and is already counted as the first of the third.
    EXPECT_EQ(r.Object<WaveformDisplayBackend>().Reducer(0).count(), 1);
}

TEST(Waveform, ExtremesOfABlockAndABufferOfOnePair) {
    Rig r(create_waveform("48000 1024 wave"));
    ASSERT_EQ(r.Object<WaveformDisplayBackend>().Reducer(1).block_length(), 2400);
    SharedBuffer b = SharedBuffer::Make(2);
    ASSERT_TRUE(AttachBuffer(r.dut, b, 1));  // slot 1 reads input 3
    for (int block = 0; block < 3; ++block) {
        for (int done = 0; done < 2400; done += 480) {
            // The remainder runs from 0 to 6, so block k spans k - 3 to k + 3.
            for (int j = 0; j < 480; ++j) r.In(3)[j] = static_cast<float>((done + j) % 7) - 3.0f + block;
            r.Run(480);
        }
    }
    // One frame past the third block makes its pair come out, replacing the earlier one since the
    // buffer holds a single pair.
    r.Run(1);
    // The maximum comes first, then the minimum: 5 and -1 for block 2.
    EXPECT_EQ(b.data[0], 3.0f + 2);
    EXPECT_EQ(b.data[1], -3.0f + 2);
}

TEST(Waveform, WithoutABufferTheBlockWaitsAndOnlyIndexesZeroAndOneAreTaken) {
    Rig r(create_waveform("44100 1024 wave"), 4096);
    r.Fill(1, 0.5f, 4096);
    r.Run(2000);
    // The 2000 frames run without a buffer were not counted, so the first pair after attaching
    // needs a full 2205 frames plus one.
    EXPECT_EQ(r.Object<WaveformDisplayBackend>().Reducer(0).count(), 0);
    SharedBuffer b = SharedBuffer::Make(4);
    EXPECT_FALSE(AttachBuffer(r.dut, b, 2));
    EXPECT_FALSE(AttachBuffer(r.dut, b, -1));
    EXPECT_EQ(r.dut->accepts(r.dut, ATTACH_TEXT), 0);
    ASSERT_TRUE(AttachBuffer(r.dut, b, 0));
    EXPECT_EQ(b.data.use_count(), 2);  // the module keeps a share
    r.Run(2206);
    EXPECT_EQ(b.data[2], 0.5f);
    EXPECT_EQ(b.data[3], 0.5f);
    // A new buffer releases the old share.
    SharedBuffer other = SharedBuffer::Make(2);
    ASSERT_TRUE(AttachBuffer(r.dut, other, 0));
    // Only the test's own handle is left.
    EXPECT_EQ(b.data.use_count(), 1);
}

}  // namespace

}  // namespace metering_test
