/*
 * Turns a mono input into a distorted one chunk by chunk: input gain and bias fill a scratch
 * buffer, the shaper picked by shape and oversampling writes the output, and a first-order
 * high-pass and the output gain finish it in place. Declare must come before processing, since it
 * builds the shapers and designs the high-pass. A change of shape or bias also redraws the curve
 * text through shapers kept apart from the audio path. The second module runs the first one whole,
 * then applies a tilt shelf and a dry/wet mix to its output.
 */
#include "modules/effects/dist_waveshaper.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstring>
#include <locale>
#include <sstream>

#include "modular/dsp/fast_exp2.h"
#include "modular/module.h"
#include "parameters/display_text.h"

namespace qvn::effects {

namespace {

// Length in samples of the coefficient glides, shared by the high-pass and both shelves.
constexpr int kFilterRamp = 30;
constexpr int kCurvePoints = 101;
constexpr float kDcBlockerRadians = 125.66371f;  // 2 pi 20 Hz
constexpr float kLowShelfRadians = 1256.6371f;   // 2 pi 200 Hz
constexpr float kHighShelfRadians = 18849.557f;  // 2 pi 3 kHz

// The five slots of one curve family with fixed constants.
template <template <class, int> class Family, class... Args>
void FillSlots(std::unique_ptr<Waveshaper>* slots, Args... args) {
    // Slots 0 to 3 follow the order of the oversampling choices. Slot 4 repeats the type of slot 0
    // as a separate object, so drawing the curve leaves the audio shaper's history alone.
    slots[0] = std::make_unique<Family<Oversampler1x, 1>>(args...);
    slots[1] = std::make_unique<Family<Oversampler4x, 4>>(args...);
    slots[2] = std::make_unique<Family<BetterOversampler4x, 4>>(args...);
    slots[3] = std::make_unique<Family<VantrelOversampler4x, 4>>(args...);
    slots[4] = std::make_unique<Family<Oversampler1x, 1>>(args...);
}

// Sends a single sample through the shaper, which advances whatever history it keeps; hence it is
// used on the curve slot and not on a slot that carries audio.
float ShapeOne(Waveshaper& s, float x) noexcept {
    float y = 0.0f;
    s.Process(&x, &y, 1);
    return y;
}

}  // namespace

DistWaveshaperModule::DistWaveshaperModule() noexcept = default;
DistWaveshaperModule::~DistWaveshaperModule() = default;

// The blocks of five must stay in the order of the labels given to shape_ in Declare, because the
// parameter's index selects the block.
void DistWaveshaperModule::BuildShapers() {
    constexpr int k = kSlotsPerShape;
    // All five slots hold the same type, so the oversampling choice makes no difference to this
    // shape.
    for (int slot = 0; slot < k; ++slot) shapers_[slot] = std::make_unique<IdentityWaveshaper>();     // Nothing
    FillSlots<Asym1Waveshaper>(&shapers_[1 * k], -0.5f, 0.35f, -1.0f, 0.97f);                        // American
    FillSlots<Asym1Waveshaper>(&shapers_[2 * k], -0.4f, 0.8f, -0.85f, 1.0f);                         // British
    FillSlots<Asym2Waveshaper>(&shapers_[3 * k], -0.8f, 0.8f, -1.03f, 0.96f, int32_t{1}, int32_t{5});  // Solid State
    FillSlots<Asym1Waveshaper>(&shapers_[4 * k], -0.15f, 0.15f, -1.0f, 1.0f);                        // Metal
    FillSlots<Asym2Waveshaper>(&shapers_[5 * k], -0.9f, 0.55f, -1.0f, 1.0f, int32_t{1}, int32_t{5});   // QVN Custom
    FillSlots<Asym1Waveshaper>(&shapers_[6 * k], -0.01f, 0.4f, -0.2f, 1.0f);                         // Destroyer
    FillSlots<Asym3Waveshaper>(&shapers_[7 * k], int32_t{7}, int32_t{1});                            // Vantrel Tube
}

void DistWaveshaperModule::Declare(std::istream& /*in*/) {
    const int rate = GetSampleRate() > 0 ? GetSampleRate() : 44100;
    ramped_biquad_init(dc_blocker_, kFilterRamp);
    ramped_biquad_set_one_pole_highpass(dc_blocker_, kDcBlockerRadians / static_cast<float>(rate));
    // Takes the designed coefficients at once; otherwise the first samples would glide in from the
    // initial filter.
    ramped_biquad_snap(dc_blocker_);
    dc_history_.Clear();
    BuildShapers();

    on_off_.Init(kOnOffId, 1, "on_off", "Off", "On", static_cast<const char*>(nullptr));
    shape_.Init(kShapeId, 0, "shape", "Nothing", "American", "British", "Solid State", "Metal", "QVN Custom",
                "Destroyer", "Vantrel Tube", static_cast<const char*>(nullptr));
    oversampling_.Init(kOversamplingId, 0, "oversampling", "1x", "4x", "4x new", "4x Vantrel",
                       static_cast<const char*>(nullptr));
    // The gain ramps advance once per frame, so rate / 100 steps last 10 ms, or 441 frames at
    // 44100 Hz.
    pre_gain_.InitSmooth(kPreGainId, 0.5f, 4096.0f, 1.0f, rate / 100, "pre_gain", param_display::kGainDecibelsOrOff);
    post_gain_.InitSmooth(kPostGainId, 0.01f, 10.0f, 1.0f, rate / 100, "post_gain", param_display::kGainDecibelsOrOff);
    bias_.Init(kBiasId, -0.1f, 0.1f, 0.0f, "bias", param_display::kNumber);
    curve_text_.Init(kCurveTextId, 10000, "", nullptr);
    RegisterParameter(&on_off_, 0);
    RegisterParameter(&shape_, 0);
    RegisterParameter(&oversampling_, 0);
    RegisterParameter(&pre_gain_, 0);
    RegisterParameter(&post_gain_, 0);
    RegisterParameter(&bias_, 0);
    // The text is derived from shape and bias, so it is flagged against being loaded, saved or set
    // from outside.
    RegisterParameter(&curve_text_, PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET);
}

void DistWaveshaperModule::BeforeDestroy() {
    // From here on Shaper returns null, so no block may be processed afterwards; Reset and
    // BuildCurveText test for null themselves.
    for (auto& s : shapers_) s.reset();
}

Waveshaper* DistWaveshaperModule::Shaper(int shape, int oversampling) const noexcept {
    shape = std::clamp(shape, 0, kShapeCount - 1);
    oversampling = std::clamp(oversampling, 0, kOversamplingCount - 1);
    // Example: shape 3 with oversampling 2 gives slot 3 * 5 + 2 = 17. The clamp stops at choice 3,
    // so the curve slot, here 19, cannot be reached through this method.
    return shapers_[shape * kSlotsPerShape + oversampling].get();
}

// Drawing commands of the curve over -4..4 with markers at the bias, as the
// interface draws them: numbers as a default stream writes floats (%g, six
// digits, "C" locale). Built on the audio thread when the shape or the bias
// changes, so it is written into a fixed buffer (to_chars neither allocates
// nor reads the locale) and copied into the text's reserved storage.
void DistWaveshaperModule::BuildCurveText() {
    // Indexes the array directly because Shaper cannot return the curve slot.
    Waveshaper* s = shapers_[std::clamp(shape_.Index(), 0, kShapeCount - 1) * kSlotsPerShape + kCurveSlot].get();
    if (!s) return;
    char text[8192];
    char* at = text;
    // One byte is held back so that the closing zero fits even when the buffer is full. A point
    // takes at most about 28 characters, so 101 of them need under 3000 of the 8192 bytes.
    char* const end = text + sizeof text - 1;
    const auto put = [&](const char* words) {
        for (; *words && at < end; ++words) *at++ = *words;
    };
    const auto number = [&](float v) {
        const std::to_chars_result r = std::to_chars(at, end, v, std::chars_format::general, 6);
        // When a number does not fit, the position stays where it was and the number is left out
        // whole.
        if (r.ec == std::errc()) at = r.ptr;
    };
    const float b = bias_.InternalValue();
    const float yb = ShapeOne(*s, b);
    put("a -4 2 4 -2 ");
    put("m -4 ");
    number(yb);
    put(" l 4 ");
    number(yb);
    put(" m ");
    number(b);
    put(" 2 l ");
    number(b);
    put(" -2 ");
    for (int k = 0; k < kCurvePoints; ++k) {
        // k = 0, 50 and 100 give x = -4, 0 and 4, the two ends and the middle of the drawn range.
        const float x = static_cast<float>(k - 50) * 0.08f;
        put(k == 0 ? "m " : "l ");
        number(x);
        put(" ");
        number(ShapeOne(*s, x));
        put(" ");
    }
    put(" e");
    *at = 0;
    curve_text_.SetStringValue(static_cast<const char*>(text));
}

void DistWaveshaperModule::ParameterChanged(int param_id, int /*cause*/) {
    // Oversampling is not tested here because the curve is drawn at the base rate whatever the
    // choice.
    if (param_id == kShapeId || param_id == kBiasId) BuildCurveText();
}

void DistWaveshaperModule::ProcessChunk(const float* in, float* out, int n) noexcept {
    // The bias has no ramp and is read once per chunk, so a change takes effect at a chunk
    // boundary.
    const float bias = bias_.InternalValue();
    t_smooth_var& pre = pre_gain_.Ramp();
    t_smooth_var& pre_mod = pre_gain_.AutoModulator().ramp;
    for (int i = 0; i < n; ++i) {
        // The bias is added after the gain and is not scaled by it. With input 0.1, gain 2,
        // modulation 1 and bias 0.05 the shaper gets 0.1 * 2 * 2 + 0.05 = 0.45.
        scratch_[i] = in[i] * pre.current * fast_exp2(pre_mod.current) + bias;
        pre.Advance();
        pre_mod.Advance();
    }
    Shaper(shape_.Index(), oversampling_.Index())->Process(scratch_, out, n);
    t_smooth_var& post = post_gain_.Ramp();
    t_smooth_var& post_mod = post_gain_.AutoModulator().ramp;
    for (int i = 0; i < n; ++i) {
        // The offset is removed before the output gain, so a moving gain does not scale an offset
        // and turn it into a thump.
        const float y = ramped_biquad_tick_first_order(dc_blocker_, dc_history_, out[i]);
        out[i] = post.current * y * fast_exp2(post_mod.current);
        post.Advance();
        post_mod.Advance();
    }
}

void DistWaveshaperModule::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out || frames == 0) return;
    if (on_off_.Index() == 0) {
        // While off, the input is copied as it is, and the gain ramps, the high-pass and the
        // shapers stand still. memmove allows for overlapping buffers.
        if (out != in) std::memmove(out, in, sizeof(float) * frames);
        return;
    }
    for (uint32_t done = 0; done < frames;) {
        // scratch_ holds kChunkFrames samples, so a longer block is cut into pieces, the last of
        // which may be shorter.
        const int n = static_cast<int>(std::min<uint32_t>(frames - done, kChunkFrames));
        ProcessChunk(in + done, out + done, n);
        done += static_cast<uint32_t>(n);
    }
}

void DistWaveshaperModule::Reset() {
    pre_gain_.Ramp().Snap();
    post_gain_.Ramp().Snap();
    ramped_biquad_snap(dc_blocker_);
    dc_history_.Clear();
    // Clears every slot, not just the selected one, since a shaper chosen later would otherwise
    // resume with sound from before the reset. Slots are null until Declare has built them.
    for (auto& s : shapers_)
        if (s) s->Reset();
}

// ---- with tone ------------------------------------------------------------------------------

void DistWaveshaperWithToneModule::Declare(std::istream& in) {
    DistWaveshaperModule::Declare(in);
    ramped_biquad_init(low_shelf_, kFilterRamp);
    ramped_biquad_init(high_shelf_, kFilterRamp);
    low_history_.Clear();
    high_history_.Clear();
    const int rate = GetSampleRate() > 0 ? GetSampleRate() : 44100;
    tone_.Init(kToneId, 0.316228f, 3.16228f, 1.0f, "tone", param_display::kPercent);
    mix_.InitSmooth(kMixId, 0.0f, 1.0f, 1.0f, static_cast<int>(static_cast<float>(rate) * 0.01f), "mix",
                    param_display::kPlain);
    RegisterParameter(&tone_, 0);
    RegisterParameter(&mix_, 0);
}

float DistWaveshaperWithToneModule::Tilt() const noexcept {
    // The modulator counts in octaves: a tone of 1 with a modulation of 1 gives a tilt of 2.
    return tone_.InternalValue() * fast_exp2(tone_.AutoModulator().ramp.current);
}

void DistWaveshaperWithToneModule::DesignShelves(bool glide) noexcept {
    const float t = Tilt();
    const float rate = static_cast<float>(GetSampleRate() > 0 ? GetSampleRate() : 44100);
    // The two shelves get reciprocal values, but Process runs only one of them. A tilt of 2 uses
    // the low shelf designed with 0.5, a tilt of 0.5 the high shelf designed with 0.5, and a tilt
    // of exactly 1 uses neither.
    ramped_biquad_set_shelf(low_shelf_, kLowShelfRadians / rate, 1.0f / t);
    ramped_biquad_set_shelf2(high_shelf_, kHighShelfRadians / rate, t);
    if (glide) return;
    // Without a glide the new design applies at once, and the histories are emptied so that
    // nothing filtered by the old design carries over.
    ramped_biquad_snap(low_shelf_);
    ramped_biquad_snap(high_shelf_);
    low_history_.Clear();
    high_history_.Clear();
}

void DistWaveshaperWithToneModule::ParameterChanged(int param_id, int cause) {
    DistWaveshaperModule::ParameterChanged(param_id, cause);
    // The tilt depends on both the tone and its modulator, so either id calls for a new design.
    // Only a change by message glides; any other cause jumps.
    if (param_id == kToneId || param_id == kToneId + ModulatableParameterInterface::kAutoModulatorIdOffset)
        DesignShelves(cause == PARAM_CHANGED_MESSAGE);
}

void DistWaveshaperWithToneModule::Process(uint32_t frames) {
    DistWaveshaperModule::Process(frames);
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out || frames == 0) return;
    const float t = Tilt();
    if (t > 1.0f) {
        for (uint32_t i = 0; i < frames; ++i) out[i] = ramped_biquad_tick_first_order(low_shelf_, low_history_, out[i]);
    } else if (t < 1.0f) {
        for (uint32_t i = 0; i < frames; ++i)
            out[i] = ramped_biquad_tick_first_order(high_shelf_, high_history_, out[i]);
    }
    t_smooth_var& mix = mix_.Ramp();
    t_smooth_var& mix_mod = mix_.AutoModulator().ramp;
    for (uint32_t i = 0; i < frames; ++i) {
        const float wet = mix.current + mix_mod.current;
        // Limits the sum to 0..1, for instance 0.7 + 0.5 becomes 1. A NaN fails the first
        // comparison and gives 0, which is the dry signal.
        const float a = wet > 0.0f ? (wet < 1.0f ? wet : 1.0f) : 0.0f;
        const float y = (out[i] - in[i]) * a + in[i];
        out[i] = std::isfinite(y) ? y : 0.0f;  // a non-finite input must not reach the next module
        mix.Advance();
        mix_mod.Advance();
    }
}

void DistWaveshaperWithToneModule::Reset() {
    DistWaveshaperModule::Reset();
    ramped_biquad_snap(low_shelf_);
    ramped_biquad_snap(high_shelf_);
    low_history_.Clear();
    high_history_.Clear();
}

}  // namespace qvn::effects

t_module* create_dist_waveshaper(const char* construction) {
    return create_standard_module<qvn::effects::DistWaveshaperModule>(construction);
}

t_module* create_dist_waveshaper_with_tone(const char* construction) {
    return create_standard_module<qvn::effects::DistWaveshaperWithToneModule>(construction);
}
