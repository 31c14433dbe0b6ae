// JUCE's message machinery for the whole test process, as the program has it.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace {
struct JuceEnvironment : testing::Environment {
    void SetUp() override { juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce_.reset(); }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
};
[[maybe_unused]] testing::Environment* const g_juce = testing::AddGlobalTestEnvironment(new JuceEnvironment);
}  // namespace
