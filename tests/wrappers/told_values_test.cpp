// What the VST 3 wrapper told its host and what the host owes back
// (wrappers/vst3/told_values.h), on its own: which host values are answers
// not to apply, on each road a host sends them by.
#include "wrappers/vst3/told_values.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qvn::ToldValues;

// One parameter, held by the host at 0.5, with a learned move of the
// engine's own under way.
struct OneParameter {
    ToldValues told;
    uint32_t block = 0;
    OneParameter() {
        told.Reset(1, [](int) { return 0.5f; });
        told.OwnMove(0);
    }
    uint32_t Begin() { return block = told.BlockBegins(); }
    // The block begun last reports v and returns: the host's copy takes v.
    void Output(float v) {
        told.ToldByOutput(0, v, block);
        told.BlockReturns(block);
    }
    bool Block(double x, float engine) { return told.AnswersBlock(0, x, engine, block); }
    bool Call(double x, float engine, bool inFlight = false) { return told.AnswersCall(0, x, engine, inFlight); }
};

// A host value that comes with a block is an answer while the engine has
// moved on from what the plug-in told, the tell is owed (an edit's or a
// restart's, not yet answered, within the second block begun after it) and
// the move is the engine's own; otherwise it is the host's own and applies.
TEST(ToldValues, AValueWithABlockIsAnAnswerOnlyWhileItIsOwed) {
    struct Case {
        const char* what;
        std::function<void(OneParameter&)> before;  // tells and blocks before the one judged
        double x;
        float engine;
        bool answer;
    };
    const Case cases[] = {
        {"an edit's echo in the next block, the engine moved on",
         [](OneParameter& h) { h.told.ToldByEdit(0, 0.25f); h.Begin(); }, 0.25, 0.75f, true},
        {"a restart's finding, the engine moved on",
         [](OneParameter& h) { h.told.ToldByRestart(0, 0.25f); h.Begin(); }, 0.25, 0.75f, true},
        {"the echo in the second block after the tell (a block the host skipped)",
         [](OneParameter& h) { h.told.ToldByEdit(0, 0.25f); h.Begin(); h.Begin(); }, 0.25, 0.75f, true},
        {"the third block after the tell: owed no more",
         [](OneParameter& h) { h.told.ToldByEdit(0, 0.25f); h.Begin(); h.Begin(); h.Begin(); }, 0.25, 0.75f, false},
        {"told while the block ran: owed to the next block, not this one",
         [](OneParameter& h) { h.Begin(); h.told.ToldByEdit(0, 0.25f); }, 0.25, 0.75f, false},
        {"the engine still there: an equal value changes and answers nothing",
         [](OneParameter& h) { h.told.ToldByEdit(0, 0.25f); h.Begin(); }, 0.25, 0.25f, false},
        {"a value never told", [](OneParameter& h) { h.told.ToldByEdit(0, 0.25f); h.Begin(); }, 0.3, 0.75f, false},
        {"an output change owes no answer with a block",
         [](OneParameter& h) { h.Output(0.25f); h.Begin(); }, 0.25, 0.75f, false},
        {"the move no longer the engine's own (a program change, the host's value)",
         [](OneParameter& h) { h.told.ToldByEdit(0, 0.25f); h.told.Disown(0); h.Begin(); }, 0.25, 0.75f, false},
        // A state load disowns the moves but keeps what was owed before it
        // owed for its two blocks, whatever comes after it.
        {"a state loaded: told before it, in the first block after it",
         [](OneParameter& h) { h.told.ToldByEdit(0, 0.25f); h.told.DisownAll(); h.Begin(); }, 0.25, 0.75f, true},
        {"a state loaded, then the host's own value, the second block after the tell",
         [](OneParameter& h) {
             h.told.ToldByEdit(0, 0.25f);
             h.told.DisownAll();
             h.Begin();
             h.told.Disown(0);
             h.Begin();
         },
         0.25, 0.75f, true},
        {"a state loaded, then a move of the plug-in's own",
         [](OneParameter& h) { h.told.ToldByEdit(0, 0.25f); h.told.DisownAll(); h.told.OwnMove(0); h.Begin(); },
         0.25, 0.75f, true},
        {"a state loaded: the third block after the tell",
         [](OneParameter& h) {
             h.told.ToldByEdit(0, 0.25f);
             h.told.DisownAll();
             for (int i = 0; i < 3; ++i) h.Begin();
         },
         0.25, 0.75f, false},
        {"a state loaded: a restart's finding after it, nobody's move",
         [](OneParameter& h) { h.told.DisownAll(); h.told.ToldByRestart(0, 0.25f); h.Begin(); }, 0.25, 0.75f, false},
        {"a state loaded: answered once",
         [](OneParameter& h) {
             h.told.ToldByEdit(0, 0.25f);
             h.told.DisownAll();
             h.Begin();
             h.Block(0.25, 0.75f);
         },
         0.25, 0.75f, false},
        {"a newer move of its own after a disowning keeps older tells settled",
         [](OneParameter& h) { h.told.ToldByEdit(0, 0.25f); h.told.Disown(0); h.told.OwnMove(0); h.Begin(); },
         0.25, 0.75f, false},
        {"the newest of more tells than are kept",
         [](OneParameter& h) {
             for (uint32_t i = 0; i < 3 * ToldValues::kOwedKept; ++i) h.told.ToldByEdit(0, static_cast<float>(i) / 1000);
             h.Begin();
         },
         (3 * ToldValues::kOwedKept - 1) / 1000.0, 0.75f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneParameter h;
        c.before(h);
        EXPECT_EQ(h.Block(c.x, c.engine), c.answer);
    }
}

// An answer settles the earliest owed value equal to it and every value told
// before it (a host that sends several edits with one block sends only the
// newest), so an older value the host sends later is its own again; a value
// is answered once.
TEST(ToldValues, AnAnswerSettlesWhatWasToldBeforeIt) {
    OneParameter h;
    for (const float v : {0.1f, 0.2f, 0.3f, 0.2f}) h.told.ToldByEdit(0, v);
    h.Begin();
    EXPECT_TRUE(h.Block(0.2, 0.9f)) << "the first 0.2 is owed";
    EXPECT_FALSE(h.Block(0.1, 0.9f)) << "told before the answer: settled";
    EXPECT_TRUE(h.Block(0.3, 0.9f));
    EXPECT_TRUE(h.Block(0.2, 0.9f)) << "the second 0.2, told after the third";
    EXPECT_FALSE(h.Block(0.2, 0.9f)) << "answered once";
}

// Through setParamNormalized the host writes its copy back as it is then, any
// number of times: the newest value told (an edit, a restart's finding or an
// output change) is an answer while the engine's own move is past it; an
// older one is the host's own (its slider, a lane's line).
TEST(ToldValues, ACallAnswersTheNewestValueToldAnyNumberOfTimes) {
    OneParameter h;
    h.told.ToldByEdit(0, 0.25f);
    h.Output(0.5f);
    for (int i = 0; i < 3; ++i) h.Begin();
    h.told.HostCallEnded();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(h.Call(0.5, 0.75f)) << i;
    EXPECT_FALSE(h.Call(0.25, 0.75f)) << "not the newest, told three blocks ago";
    EXPECT_FALSE(h.Call(0.5, 0.5f)) << "the engine holds it";
    h.told.Disown(0);
    EXPECT_FALSE(h.Call(0.5, 0.75f)) << "the host's own value came between";
    EXPECT_FALSE(h.Call(0.5, 0.75f, true)) << "nothing told since";
    h.told.ToldByEdit(0, 0.6f);
    EXPECT_FALSE(h.Call(0.6, 0.75f)) << "the move is nobody's";
    EXPECT_TRUE(h.Call(0.6, 0.75f, true)) << "a learned move the blocks have not seen yet";
}

// A host reads its copy and writes it back a moment later: blocks that tell
// newer values between the two leave an answer what was told in the last
// two blocks, what was told since the host's previous call on its interface
// thread ended and what was the newest then (however many blocks the thread
// was held up for), and nothing older.
TEST(ToldValues, ACallAnswersWhatWasToldInTheLastTwoBlocksOrSinceTheHostsPreviousCall) {
    OneParameter h;
    h.Begin();
    h.Output(0.25f);
    h.Begin();
    h.Output(0.375f);
    h.Output(0.5f);
    h.told.HostCallEnded();
    EXPECT_TRUE(h.Call(0.25, 0.75f)) << "told in the block before";
    EXPECT_TRUE(h.Call(0.375, 0.75f)) << "told in this block";
    h.Begin();
    EXPECT_TRUE(h.Call(0.25, 0.75f)) << "two blocks on";
    h.Begin();
    EXPECT_FALSE(h.Call(0.25, 0.75f)) << "three blocks on";
    EXPECT_TRUE(h.Call(0.5, 0.75f)) << "the newest, any time";

    h.Output(0.625f);
    for (int i = 0; i < 5; ++i) h.Begin();
    h.Output(0.6875f);
    for (int i = 0; i < 5; ++i) h.Begin();
    EXPECT_TRUE(h.Call(0.5, 0.75f)) << "the newest when the host's previous call ended, ten blocks on";
    EXPECT_TRUE(h.Call(0.625, 0.75f)) << "told since that call ended";
    EXPECT_FALSE(h.Call(0.375, 0.75f)) << "older than the newest then";
    h.told.HostCallEnded();
    EXPECT_FALSE(h.Call(0.625, 0.75f)) << "older than the newest when the last call ended";
    EXPECT_TRUE(h.Call(0.6875, 0.75f));

    h.told.Disown(0);
    h.told.OwnMove(0);
    h.Output(0.8125f);
    EXPECT_FALSE(h.Call(0.6875, 0.75f)) << "told before the host's own value came between";
}

// The host's copy takes a block's output change only once the block has
// returned (the host reads the output queue then): a call of the host's that
// ends while the block that told it is under way leaves the copy at what it
// held before, which stays an answer however many blocks later the host
// writes it back. Once the block has returned before the call's end, the
// copy holds the output change, and what was told before is older.
TEST(ToldValues, ACallThatEndedWhileABlockWasUnderWayLeavesWhatTheCopyHeldBeforeAnAnswer) {
    for (const bool returnedFirst : {false, true}) {
        SCOPED_TRACE(returnedFirst ? "the block returned, then the call ended" : "the call ended inside the block");
        OneParameter h;
        h.told.ToldByEdit(0, 0.25f);  // taken into the copy inside the edit
        h.Begin();
        h.told.ToldByOutput(0, 0.5f, h.block);
        if (returnedFirst) h.told.BlockReturns(h.block);
        h.told.HostCallEnded();
        if (!returnedFirst) h.told.BlockReturns(h.block);
        for (int i = 0; i < 3; ++i) {
            h.Begin();
            h.told.BlockReturns(h.block);
        }
        EXPECT_EQ(h.Call(0.25, 0.75f), !returnedFirst) << "the value the copy held before the block";
        EXPECT_TRUE(h.Call(0.5, 0.75f)) << "the block's output change";
    }
}

// The host's interface thread held up between reading its copy and writing
// it back while its audio thread's blocks report a sweep, one value a block
// (1,000 blocks: 1.45 s at 64 frames): the copy it writes back is still known
// for what it is (the newest when its previous call ended, or one told
// since), and what was told before that end is not, however many tells came
// between. The same where a block applied a value of the host's own during
// the hold.
TEST(ToldValues, ACallAnswersWhatTheCopyCanHoldAfterAThousandTellsBetweenItsReadAndItsWrite) {
    constexpr int kTells = 1000;
    auto sweep = [](int i) { return static_cast<float>(0.5 + i / 4096.0); };
    for (const bool hostValueDuringTheHold : {false, true}) {
        SCOPED_TRACE(hostValueDuringTheHold ? "a value of the host's own applied during the hold" : "the hold alone");
        OneParameter h;
        h.told.ToldByEdit(0, 0.125f);
        for (int i = 0; i < 3; ++i) h.Begin();
        h.told.ToldByEdit(0, 0.25f);
        h.told.HostCallEnded();  // the host then reads its copy, 0.25, and is held up
        for (int i = 0; i < kTells; ++i) {
            h.Begin();
            h.Output(sweep(i));
        }
        float engine = 0.9375f;  // the controller moved on
        if (hostValueDuringTheHold) {
            h.Begin();
            h.told.HostMoved(0);  // the engine now holds the host's 0.0625
            engine = 0.0625f;
        }
        EXPECT_TRUE(h.Call(0.25, engine)) << "the newest when the host's previous call ended";
        EXPECT_TRUE(h.Call(sweep(0), engine)) << "the first told since";
        EXPECT_TRUE(h.Call(sweep(kTells / 2), engine));
        EXPECT_FALSE(h.Call(0.125, engine)) << "told before that end, not the newest then";
        EXPECT_FALSE(h.Call(0.375, engine)) << "never told";
        h.told.HostCallEnded();
        EXPECT_FALSE(h.Call(0.25, engine)) << "older than the newest when the last call ended";
        EXPECT_TRUE(h.Call(sweep(kTells - 1), engine))
            << "the newest when the last call ended: an answer while the move is the engine's own, or while the "
               "host's value stands";
        h.told.HostWroteBack(0, h.told.HostMark(0));
        EXPECT_EQ(h.Call(sweep(kTells - 1), engine), !hostValueDuringTheHold)
            << "once the host has written back a value of its own, an answer only while the move is the engine's own";
    }
}

// The host's thread judges the values it writes back while the audio
// thread tells new ones: an entry of the values told lately is read whole or
// not at all. A value told long before the host's previous call ended, and
// not the newest then, is never an answer: neither as the previous occupant
// of an entry a tell is being written into (taken for the newest), nor
// paired with the times of the tell that writes over it (taken for one told
// since). The tells are paced so that the host looks while the tells just
// after its look are under way.
TEST(ToldValues, ATellUnderWayIsNeitherTakenForAnotherNorPairedWithItsTimes) {
    constexpr uint32_t kKept = ToldValues::kRecentKept;
    OneParameter h;
    auto value = [](uint32_t n) { return static_cast<float>(n) / (1 << 22); };  // exact, each its own
    std::atomic<uint32_t> done{0};
    std::atomic<bool> stop{false};
    std::atomic<int> paced{0};
    std::thread audio([&] {
        for (uint32_t n = 0; !stop.load(std::memory_order_relaxed) && n < (1u << 22); ++n) {
            const uint32_t block = h.told.BlockBegins();
            h.told.ToldByOutput(0, value(n), block);
            h.told.BlockReturns(block);
            done.store(n + 1, std::memory_order_release);
            for (int spin = 0; spin < 40; ++spin) paced.fetch_add(1, std::memory_order_relaxed);
        }
    });
    int looks = 0, wrong = 0;
    while (looks < 20000 && wrong == 0) {
        const uint32_t told = done.load(std::memory_order_acquire);
        if (told < 2 * kKept) continue;
        // Every tell counted in `told` came before this end; the host reads its copy after it.
        h.told.HostCallEnded();
        ++looks;
        for (uint32_t d = 0; d < 4; ++d)
            if (h.told.AnswersCall(0, value(told - kKept + d), 2.0f, false)) ++wrong;
    }
    stop = true;
    audio.join();
    EXPECT_EQ(wrong, 0) << "values told before the host's previous call ended, not the newest then, taken for answers";
}

// A block applies a value of the host's own (a lane's, its automation's):
// the host's copy may still hold a value told before it (read before, or
// re-armed by the echo of an edit the same block drained), so a value told
// before it that the copy can hold is no value of the host's, whatever calls
// end meanwhile, until the host writes back a value that is no answer (its
// value again, or another). A newer value of the host's that a block applies
// between the look and the write-back keeps its own told values held off.
TEST(ToldValues, TheHostsValueABlockBroughtStandsUntilTheHostSendsAnother) {
    OneParameter h;
    h.told.ToldByEdit(0, 0.25f);
    h.told.HostCallEnded();
    h.Output(0.5f);
    for (int i = 0; i < 4; ++i) h.Begin();
    h.told.HostMoved(0);  // the engine now holds the host's 0.125
    EXPECT_TRUE(h.Call(0.5, 0.125f)) << "told after the host's previous call ended";
    EXPECT_TRUE(h.Call(0.25, 0.125f)) << "the newest when it ended";
    EXPECT_FALSE(h.Call(0.375, 0.125f)) << "never told";
    EXPECT_FALSE(h.Call(0.125, 0.125f)) << "the engine holds it";
    for (int i = 0; i < 3; ++i) h.told.HostCallEnded();  // a turn, the window's timer
    EXPECT_TRUE(h.Call(0.5, 0.125f)) << "calls ended since: still older than the host's value";
    h.told.HostWroteBack(0, h.told.HostMark(0));  // the host writes back its 0.125
    EXPECT_FALSE(h.Call(0.5, 0.125f)) << "the host wrote back a value of its own since";

    OneParameter newer;
    newer.Output(0.5f);
    newer.told.HostMoved(0);
    const uint32_t look = newer.told.HostMark(0);
    newer.Output(0.625f);
    newer.told.HostMoved(0);  // another value of the host's, before the write-back is taken
    newer.told.HostWroteBack(0, look);
    EXPECT_TRUE(newer.Call(0.625, 0.125f)) << "told before the newer value of the host's";
}

// Host values are compared as the host sent them: the value the host sent
// last, which the engine holds a float step off, is no new value while the
// engine holds what it became; once the engine has moved on, or for any
// other value, it is. An equal value (or a state) leaves it as it was.
TEST(ToldValues, TheValueTheHostSentLastIsNoNewValueWhileTheEngineHoldsWhatItBecame) {
    ToldValues told;
    told.Reset(1, [](int) { return 0.0f; });
    const float kLine = 0.13f, kHeld = std::nextafter(kLine, 0.0f);
    told.HostSet(0, kLine, kHeld);
    EXPECT_TRUE(told.SentAgain(0, kLine, kHeld));
    EXPECT_TRUE(told.Holds(0, kHeld)) << "the host's own value, as the engine has it";
    EXPECT_FALSE(told.SentAgain(0, kLine, 0.5f)) << "the engine moved on";
    EXPECT_FALSE(told.SentAgain(0, 0.2f, kHeld)) << "another value";
    told.HostSet(0, kHeld);
    EXPECT_TRUE(told.SentAgain(0, kLine, kHeld)) << "after an equal value";
    EXPECT_FALSE(told.SentAgain(3, kLine, kHeld)) << "a parameter it does not know";
}

// What the host's own value holds: the host's values and the plug-in's
// edits and restarts set it, an output change (which hosts take into their
// copy alone) does not.
TEST(ToldValues, TheHostsOwnValueHoldsWhatEditsRestartsAndTheHostSet) {
    OneParameter h;
    EXPECT_TRUE(h.told.Holds(0, 0.5f));
    h.Output(0.25f);
    EXPECT_FALSE(h.told.Holds(0, 0.25f));
    h.told.ToldByEdit(0, 0.25f);
    EXPECT_TRUE(h.told.Holds(0, 0.25f));
    h.told.ToldByRestart(0, 0.125f);
    EXPECT_TRUE(h.told.Holds(0, 0.125f));
    h.told.HostSet(0, 0.75f);
    EXPECT_TRUE(h.told.Holds(0, 0.75f));
    EXPECT_TRUE(h.told.Holds(7, 0.1f)) << "a parameter it does not know owes nothing";
    EXPECT_FALSE(h.told.AnswersBlock(7, 0.1, 0.2f, h.block));
}

// A learned step that begins a gesture: the previous gesture ended at 0.25
// (its last edit), the host's lane then played its line, 0.5, which the
// engine took, and the step moved the engine to 0.75. Until the step's
// gesture has told it and two blocks have begun after that edit, the line
// and the previous end are no values of the host's that replace the step,
// on either road; a value of the host's own it did not hold before the step
// is, and so is the line once the window has passed or ended.
TEST(ToldValues, ALearnedStepThatBeginsAGestureHoldsAgainstWhatTheHostHeldBeforeIt) {
    struct Case {
        const char* what;
        std::function<void(OneParameter&)> after;  // what came after the step
        double x;
        bool answer;
    };
    const float kStep = 0.75f;
    const Case cases[] = {
        {"the line, with the next block", [](OneParameter& h) { h.Begin(); }, 0.5, true},
        {"the line, long before the first edit", [](OneParameter& h) { for (int i = 0; i < 20; ++i) h.Begin(); },
         0.5, true},
        {"the previous gesture's end, from the host's copy", [](OneParameter& h) { h.Begin(); }, 0.25, true},
        {"the line, in the second block after the first edit",
         [&](OneParameter& h) { h.told.ToldByEdit(0, kStep); h.Begin(); h.Begin(); }, 0.5, true},
        {"the line, in the third block after the first edit: the window has passed",
         [&](OneParameter& h) { h.told.ToldByEdit(0, kStep); h.Begin(); h.Begin(); h.Begin(); }, 0.5, false},
        {"the line, three blocks after the previous gesture's closing edit (no first edit of the step)",
         [](OneParameter& h) {
             h.told.ToldByClosingEdit(0, 0.25f);
             for (int i = 0; i < 3; ++i) h.Begin();
         },
         0.5, true},
        {"a value of the host's own it did not hold (its slider)", [](OneParameter& h) { h.Begin(); }, 0.125,
         false},
        {"the line after a value of the host's own ended the window",
         [](OneParameter& h) { h.told.HostMoved(0); h.Begin(); }, 0.5, false},
        {"the line after the step's mark was dropped", [](OneParameter& h) { h.told.EndStep(0); h.Begin(); }, 0.5,
         false},
        {"the line after a state load", [](OneParameter& h) { h.told.DisownAll(); h.Begin(); }, 0.5, false},
    };
    for (const Case& c : cases) {
        for (const bool call : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (call ? ", through setParamNormalized" : ", with a block"));
            OneParameter h;
            h.told.ToldByEdit(0, 0.25f);  // the previous gesture's end
            h.Begin();
            h.Begin();
            h.Begin();
            h.told.HostMoved(0);  // the lane's line, applied
            h.told.HostSet(0, 0.5f);
            h.told.OwnMove(0);  // the step
            h.told.StepTaken(0);
            c.after(h);
            EXPECT_EQ(call ? h.Call(c.x, kStep) : h.Block(c.x, kStep), c.answer);
        }
    }
    // A step the engine took in a block that has not marked it yet.
    OneParameter h;
    h.told.HostSet(0, 0.5f);
    h.told.Disown(0);
    EXPECT_TRUE(h.Call(0.5, kStep, true)) << "the host's held value while a step is in flight";
    EXPECT_FALSE(h.Call(0.5, kStep, false));
}

// A step at the previous gesture's end: the host's line, sent as 0.5 and
// held by the engine a float step off, was applied before that gesture,
// whose edits told 0.3 and, closing it, 0.25, which the host's own value
// then holds; the step comes before the line plays again. The line as the
// host sent it and the gesture's end are held off on either road until the
// step's gesture has told it and two blocks have passed; a restart's read
// of the step meanwhile is no first edit. A value of the host's own it did
// not hold is applied, and so is the line after the window.
TEST(ToldValues, AStepAtThePreviousGesturesEndHoldsAgainstTheLineTheHostSentBeforeThatGesture) {
    struct Case {
        const char* what;
        std::function<void(OneParameter&)> after;  // what came after the step
        double x;
        bool answer;
    };
    const float kLine = 0.5f, kHeld = std::nextafter(kLine, 1.0f), kStep = 0.75f;
    const Case cases[] = {
        {"the line, as sent, with the next block", [](OneParameter& h) { h.Begin(); }, kLine, true},
        {"the previous gesture's end, from the host's copy", [](OneParameter& h) { h.Begin(); }, 0.25, true},
        {"the line, a restart's read of the step and three blocks later",
         [&](OneParameter& h) {
             h.told.ToldByRestart(0, kStep);
             for (int i = 0; i < 3; ++i) h.Begin();
         },
         kLine, true},
        {"the line, in the second block after the first edit",
         [&](OneParameter& h) {
             h.told.ToldByEdit(0, kStep);
             h.Begin();
             h.Begin();
         },
         kLine, true},
        {"the line, in the third block after the first edit: the window has passed",
         [&](OneParameter& h) {
             h.told.ToldByEdit(0, kStep);
             for (int i = 0; i < 3; ++i) h.Begin();
         },
         kLine, false},
        {"a value of the host's own it did not hold", [](OneParameter& h) { h.Begin(); }, 0.125, false},
    };
    for (const Case& c : cases) {
        for (const bool call : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (call ? ", through setParamNormalized" : ", with a block"));
            OneParameter h;
            h.Begin();
            h.told.HostMoved(0);  // the line, applied
            h.told.HostSet(0, kLine, kHeld);
            h.Begin();
            h.told.OwnMove(0);  // the previous gesture
            h.told.StepTaken(0);
            h.told.ToldByEdit(0, 0.3f);
            for (int i = 0; i < 4; ++i) h.Begin();
            h.told.ToldByClosingEdit(0, 0.25f);  // its closing edit
            h.told.HostCallEnded();
            h.told.OwnMove(0);  // the step
            h.told.StepTaken(0);
            c.after(h);
            EXPECT_EQ(call ? h.Call(c.x, kStep) : h.Block(c.x, kStep), c.answer);
        }
    }
}

// The line a step's window holds is what the host's own value held when the
// plug-in's previous gesture began (0.5), as the engine has it and as the
// host sent it: whether or not it ever set the engine (the engine started
// there), whatever was applied during that gesture, and what the host wrote
// back of the plug-in's tells. The step comes as the previous gesture ends
// (its closing edit told 0.25), before the line plays again.
TEST(ToldValues, AStepsWindowHoldsTheLineTheHostHeldAsThePreviousGestureBegan) {
    struct Case {
        const char* what;
        std::function<void(OneParameter&)> before;  // before the previous gesture began
        std::function<void(OneParameter&)> during;  // during it
        double line;
    };
    const float kHeld = std::nextafter(0.5f, 1.0f);
    const Case cases[] = {
        {"the engine started at the line, none applied", [](OneParameter& h) { h.told.HostSet(0, 0.5f); },
         [](OneParameter&) {}, 0.5},
        {"a value of the host's own applied during the gesture", [](OneParameter& h) { h.told.HostSet(0, 0.5f); },
         [](OneParameter& h) {
             h.told.HostMoved(0);
             h.told.HostSet(0, 0.625f, 0.625f);
             h.told.OwnMove(0);
             h.told.ToldByEdit(0, 0.35f);
         },
         0.5},
        {"the line as sent, a float step off in the engine, and one applied during the gesture",
         [&](OneParameter& h) {
             h.told.HostMoved(0);
             h.told.HostSet(0, 0.5f, kHeld);
             h.told.OwnMove(0);
         },
         [](OneParameter& h) {
             h.told.HostMoved(0);
             h.told.HostSet(0, 0.625f, 0.625f);
             h.told.OwnMove(0);
         },
         0.5},
        {"a gesture begun at the end of the one before, the line not played between",
         [](OneParameter& h) {
             h.told.HostSet(0, 0.5f);
             h.told.StepTaken(0);  // the gesture before
             h.told.ToldByEdit(0, 0.2f);
             h.told.HostSet(0, 0.2f);  // its edit, written back
             h.told.ToldByClosingEdit(0, 0.2f);
         },
         [](OneParameter&) {}, 0.5},
    };
    for (const Case& c : cases)
        for (const bool call : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (call ? ", through setParamNormalized" : ", with a block"));
            OneParameter h;
            h.Begin();
            c.before(h);
            h.told.StepTaken(0);  // the previous gesture
            h.told.ToldByEdit(0, 0.3f);
            h.told.HostSet(0, 0.3f);  // its edit, written back
            c.during(h);
            for (int i = 0; i < 4; ++i) h.Begin();
            h.told.ToldByClosingEdit(0, 0.25f);
            h.told.HostSet(0, 0.25f);
            h.told.HostCallEnded();
            h.told.OwnMove(0);  // the step
            h.told.StepTaken(0);
            h.Begin();
            EXPECT_TRUE(call ? h.Call(c.line, 0.75f) : h.Block(c.line, 0.75f)) << "the line replaced the step";
            EXPECT_FALSE(call ? h.Call(0.125, 0.75f) : h.Block(0.125, 0.75f)) << "a value the host never held";
        }
}

// A value of the host's own that the step's window holds off with a block
// after the step's first edit (the host's automation set its value back
// inside the plug-in's touch) asks its gesture to tell the step again, once
// for each such value; not where it comes before the first edit, through
// setParamNormalized, as the echo of an edit owed to that block, or once
// the window has passed (then it is applied: the step told again does not
// lengthen the window, and a lane in Play still wins after it).
TEST(ToldValues, AHostsValueHeldOffInsideTheTouchAsksForTheStepAgain) {
    const float kStep = 0.75f;
    using Turn = std::function<void()>;
    struct Case {
        const char* what;
        std::function<void(OneParameter&, const Turn&)> road;
        int retells;
    };
    const Case cases[] = {
        {"the line with the next block",
         [&](OneParameter& h, const Turn&) {
             h.told.ToldByEdit(0, kStep);
             h.Begin();
             EXPECT_TRUE(h.Block(0.5, kStep));
         },
         1},
        {"the line twice, a turn between, then the previous end",
         [&](OneParameter& h, const Turn& turn) {
             h.told.ToldByEdit(0, kStep);
             h.Begin();
             EXPECT_TRUE(h.Block(0.5, kStep));
             turn();
             EXPECT_TRUE(h.Block(0.5, kStep));
             turn();
             h.Begin();
             EXPECT_TRUE(h.Block(0.25, kStep));
         },
         2},
        {"the line before the first edit",
         [&](OneParameter& h, const Turn&) {
             EXPECT_TRUE(h.Block(0.5, kStep));
             h.told.ToldByEdit(0, kStep);
         },
         0},
        {"the line through setParamNormalized",
         [&](OneParameter& h, const Turn&) {
             h.told.ToldByEdit(0, kStep);
             h.Begin();
             EXPECT_TRUE(h.Call(0.5, kStep));
         },
         0},
        {"the echo of an edit owed to the block",
         [&](OneParameter& h, const Turn&) {
             h.told.ToldByEdit(0, 0.25f);
             h.told.ToldByEdit(0, kStep);
             h.Begin();
             EXPECT_TRUE(h.Block(0.25, kStep));
         },
         0},
        {"the line once the window has passed",
         [&](OneParameter& h, const Turn&) {
             h.told.ToldByEdit(0, kStep);
             for (int i = 0; i < 3; ++i) h.Begin();
             EXPECT_FALSE(h.Block(0.5, kStep));
         },
         0},
        {"a lane in Play, its line with every block: the step told again, and the line applied once the window "
         "has passed",
         [&](OneParameter& h, const Turn& turn) {
             h.told.ToldByEdit(0, kStep);
             h.Begin();
             EXPECT_TRUE(h.Block(0.5, kStep));
             turn();
             h.told.ToldByEdit(0, kStep);  // the step told again
             h.Begin();
             EXPECT_TRUE(h.Block(0.5, kStep));
             turn();
             h.Begin();
             EXPECT_FALSE(h.Block(0.5, kStep)) << "the window lasted longer for the step told again";
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneParameter h;
        h.told.HostSet(0, 0.5f);  // the line
        h.told.ToldByEdit(0, 0.25f);  // the previous gesture's end
        for (int i = 0; i < 3; ++i) h.Begin();
        h.told.OwnMove(0);  // the step
        h.told.StepTaken(0);
        h.Begin();
        int retells = 0;
        const Turn turn = [&] { retells += h.told.Retell(0); };
        c.road(h, turn);
        turn();
        turn();
        EXPECT_EQ(retells, c.retells);
    }
}

}  // namespace
