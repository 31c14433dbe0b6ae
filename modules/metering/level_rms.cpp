/*
 * Connects a LevelBallistics meter to module parameters. Declare reads the optional offset, builds
 * the level texts and registers the parameters. Process feeds each block to the ballistics, which
 * hands readings back through a callback, and Show posts those that changed. A new IntegrationTime
 * reaches the ballistics through ParameterChanged.
 */
#include "modules/metering/level_rms.h"

#include <istream>
#include <sstream>
#include <string>
#include <vector>

namespace qvn::metering {

namespace {

// The offset word comes before the instance name; a lone word is the name.
int ReadOffset(std::istream& in) {
    // Both words are read only to look ahead, so the position is kept for the rewind.
    const std::streampos at = in.tellg();
    std::string first, second;
    in >> first >> second;
    // Reading past the last word sets the fail bit, and seekg would do nothing until it is
    // cleared.
    in.clear();
    in.seekg(at);
    if (second.empty()) return 0;
    std::istringstream word(first);
    word.imbue(std::locale::classic());
    int offset = 0;
    char rest = 0;
    // The whole word must be a number: "6 Out" gives 6 and consumes the word, while "6dB Out"
    // gives 0 and leaves both words for the name.
    if (!(word >> offset) || (word >> rest)) return 0;
    in >> first;  // consumed
    return offset;
}

std::vector<std::string> LevelTexts(int offset) {
    std::vector<std::string> texts;
    texts.reserve(128);
    texts.emplace_back("-inf dB");
    // The position in the list is the reading's index. With offset 6, index 127 reads "-6 dB" and
    // index 1 "-132 dB".
    for (int i = 1; i < 128; ++i) texts.push_back(std::to_string(i - 127 - offset) + " dB");
    return texts;
}

}  // namespace

void LevelModule::Declare(std::istream& in) {
    const std::vector<std::string> texts = LevelTexts(ReadOffset(in));
    ballistics_.Init(sample_rate_);
    integration_time_.Init(kIntegrationTime, 0.01f, 5.0f, 3.0f, "IntegrationTime", param_display::kSeconds);
    clip_.Init(kClip, 0, "Clip", "Good", "Clipped", nullptr);
    rms_.InitFromVector(kRms, 0, "Rms", texts);
    peak_.InitFromVector(kPeak, 0, "Peak", texts);
    RegisterParameter(&integration_time_, 0);
    for (Parameter* p : {static_cast<Parameter*>(&clip_), static_cast<Parameter*>(&rms_), static_cast<Parameter*>(&peak_)})
        RegisterParameter(p, PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET);
}

void LevelModule::ParameterChanged(int param_id, int) {
    if (param_id == kIntegrationTime) ballistics_.SetIntegrationTime(integration_time_.GetInternalValue());
}

// Stores the index before posting, so an unchanged reading causes no further post.
void LevelModule::Show(EnumParameter& p, int index) {
    if (p.GetOldSchoolIntValue() == index) return;
    p.SetOldSchoolIntValue(index);
    PostParameter(&p);
}

void LevelModule::Process(uint32_t frames) {
    const float* in = GetInput(1);
    if (!in) return;
    ballistics_.Process(in, frames, [this](const LevelBallistics::Reading& r) {
        Show(peak_, r.peak_index);
        Show(rms_, r.rms_index);
        Show(clip_, r.clipped ? 1 : 0);
    });
}

}  // namespace qvn::metering

t_module* create_level_rms(const char* construction) {
    return create_standard_module<qvn::metering::LevelModule>(construction);
}
