-- The instrument's graph:
--
--   keyboard (velmora_zb_polyvkey) --gate, pitch, velocity per voice-->
--     voices (the voice bank, one record for all voices: each voice's tine
--        or reed, the model switch picking which plays, mixed (the reed
--        lifted to the tine's level), placed by a balance set by its key, so
--        low notes sit left and high notes right, as the player hears the
--        keyboard; the width knob scales the spread; the placed voices
--        summed into left and right)
--     -> the DC blocker (a one-pole high-pass per side at a few hertz): the voice bus
--     -> the voicing equaliser (M.voicingEq: a fixed low shelf)
--     -> effects (M.addEffects): the channel equaliser (low, mid, high), the
--        amplifier stage (off by default), the tremolo, a stereo auto-pan
--        clocked by the host's tempo (tempo -> tremolo), and the effect slot
--        (multi_effect: off, or one of its 25 effects)
--     -> [MIDI volume] -> volume -> stereo_audio_out, and the recorder
--        (nks_recorder, started and stopped from the editor) and the take's
--        waveform (a "waveform" module the editor joins to its display)
--
-- Expression (M.addExpression): a modulation matrix on the MIDI input sends
-- the mod wheel to the tremolo's depth and channel pressure to the voices'
-- hammer hardness (the Tone knob's), through a proxy per model (tine_tone,
-- reed_tone) in front of that model's hardness in the voice bank. At rest
-- both add nothing.
--
-- The stereo image comes from gains only (no delays), so the mono sum of the
-- two channels has no comb filter.
--
-- The voices sit in per-voice time-saver groups: a voice whose mix has
-- fallen silent sleeps until the keyboard gives it a new note (the voice
-- bank watches the mixes for the groups). Module parameters that follow host
-- parameters are set by the converter after every build; only fixed
-- settings are made here.

local params = require 'velmora_xj3_params'

local M = {}

-- Seconds a silent voice keeps running before it sleeps, and the level
-- below which it counts as silent.
M.voiceSleepDelay = 0.2
M.voiceSleepThreshold = 0.00001

-- Corner (Hz) of the high-pass that takes off the DC the pick-ups' curve
-- leaves in the mix: far below the lowest note (27.5 Hz loses 0.15 dB).
M.dcBlockHz = 5

-- Fixed voicing across the keyboard, through the voices' keyboard tracking
-- (exponents per octave from middle C). The tine's bass gets a softer but
-- heavier strike than the middle, and from the lowest key up to middle C its
-- pick-up is driven more gently (most gently around A1, its level made up),
-- so a bass note speaks with its fundamental instead of the pick-up's
-- octave; the overtones that ring out as the Bell knob's shimmer follow the
-- pitch, so they sparkle in the treble and stay out of the bass, where they
-- would clank. The reed's bass gets a softer, lighter strike, and around
-- key 45, where the strike is still hard but the notes already low, its
-- pick-up is driven more gently, which keeps the attack clean. Below middle
-- C held notes die sooner than the voices' own law would have them (it
-- lets a note an octave down ring twice as long): a bass note fades within
-- about one and a half times middle C's time and pedalled bass notes do
-- not pile up. The output gain's tracking, which evens the level out,
-- follows the Tone knob (parameters).
M.voicing = {
  tine = {
    mallet_stiffness_key_param = 1.25,
    mallet_force_key_param = 0.8,
    fork_tine_amp_mod_param = 0.75,
    -- A quieter, faster-settling noise resonator: no lingering hum after the
    -- key is up and no warble (its partial beating against the tine's) from
    -- the middle to the top.
    fork_noise_damping_param = 4000,
    fork_noise_amp_param = 0.7,
    pick_up_drive_key_param = -2,
    pick_up_drive_key_centre_param = -2.5,
    pick_up_drive_key_width_param = 2.5,
    damping_key_param = -0.9,
  },
  reed = {
    mallet_stiffness_key_param = 2,
    mallet_force_key_param = 1.6,
    -- The reed's first bending mode at 7 times the fundamental (the voices'
    -- own 9.27 puts its bell partial so high that it pings in the treble
    -- before it is heard in the middle). Its drive does not follow the
    -- pitch: towards the top the modal step can no longer place the
    -- partial by the pitch (it sits where the sample rate puts it, between
    -- the harmonics), so it must not grow there.
    bonus_1_param = 0.9,
    -- As the tine's: no warble at the top.
    fork_noise_damping_param = 4000,
    -- Above C6 the warped partial would ring between the harmonics (a key
    -- higher, the further): its strike fades over the octave up to C7, to
    -- a share that keeps the top keys' attack.
    overtone_fade_key_param = 2,
    overtone_fade_width_param = 1,
    overtone_fade_floor_param = 0.3,
    pick_up_drive_key_param = -1.5,
    pick_up_drive_key_centre_param = -1.25,
    pick_up_drive_key_width_param = 1,
    damping_key_param = -0.9,
  },
}

-- A fixed equaliser on the voice bus, before the player's tone controls:
-- a low shelf that gives the lowest octave and a half the weight the voices'
-- pick-ups (whose output follows the speed of the tine or reed, so it thins
-- out towards the bass) do not, as a piano's body and a good amplifier do.
-- Bands as in M.toneBands, with their fixed gain in dB.
M.voicingEq = {
  { type = 1, freq = 60, q = 0.707, gain = 10 },
}

-- A stereo bus: { left = {module, output}, right = {module, output} }.
-- Passes the bus through a stereo module whose inputs 1 and 2 take left and
-- right and whose outputs 1 and 2 give them back.
local function through(g, bus, name)
  g.connect(bus.left[1], bus.left[2], name, 1)
  g.connect(bus.right[1], bus.right[2], name, 2)
  return { left = { name, 1 }, right = { name, 2 } }
end

-- The tremolo as a stereo auto-pan: left and right swing against each
-- other. Its clock input takes pulses of the host's tempo for the synced
-- rates; its inputs 3 and 4 take the bus.
local function addTremolo(g, bus)
  g.add('tempo', 'transport')
  -- Message 4 of the transport: follow the host's tempo.
  g.setInternalValue('tempo', 4, 1)
  g.add('tremolo', 'tremolo_with_wave_mix')
  g.setInternalValue('tremolo', 'mono_stereo', 1)
  g.connect('tempo', 1, 'tremolo', 1)
  g.connect(bus.left[1], bus.left[2], 'tremolo', 3)
  g.connect(bus.right[1], bus.right[2], 'tremolo', 4)
  return { left = { 'tremolo', 1 }, right = { 'tremolo', 2 } }
end

-- The channel equaliser as a musician's tone control: band 1 a low shelf,
-- band 2 a peak whose frequency the host sets, band 3 a high shelf, all on
-- from the start (at 0 dB each band passes its input unchanged).
M.toneBands = {
  { type = 1, freq = 100, q = 0.707 },
  { type = 2, freq = 1000, q = 0.7 },
  { type = 3, freq = 5000, q = 0.707 },
}

-- A channel equaliser named `name` with `bands` on from the start (a
-- band's gain, when given, fixed here).
local function addEqualiser(g, bus, name, bands)
  g.add(name, 'channel_eq')
  for i, band in ipairs(bands) do
    g.setInternalValue(name, 'type_' .. i, band.type)
    g.setInternalValue(name, 'freq_' .. i, band.freq)
    g.setInternalValue(name, 'q_' .. i, band.q)
    if band.gain then g.setInternalValue(name, 'gain_' .. i, band.gain) end
    g.setInternalValue(name, 'on_' .. i, 1)
  end
  return through(g, bus, name)
end

local function addChannelEq(g, bus)
  return addEqualiser(g, bus, 'channel_eq', M.toneBands)
end

-- Seconds over which the amplifier stage and the effect slot crossfade with
-- their input when switched (or, for the slot, given another effect or
-- sync) under sound: no click.
M.switchFade = { amp = 0.02, effect = 0.01 }

-- The amplifier stage, one amplifier per side; switched off (the host's
-- Amp parameter) it passes its input unchanged. The instrument's amplifier
-- and cabinet take the switch fade as their construction word.
local function addAmpStage(g, bus)
  local fade = string.format('%.6f', M.switchFade.amp)
  for _, side in ipairs({ 'left', 'right' }) do
    local name = 'amp_' .. side
    g.add(name, 'velmora_xj3_guitar_amplifier_zr3', fade)
    g.setInternalValue(name, 'OnOff', 0)
    g.connect(bus[side][1], bus[side][2], name, 1)
    -- The amplifier's speaker: an open-back cabinet, switched with it.
    local cab = 'cab_' .. side
    g.add(cab, 'velmora_xj3_guitar_cabinet_2', fade)
    g.setInternalValue(cab, 'OnOff', 0)
    g.connect(name, 1, cab, 1)
    bus[side] = { cab, 1 }
  end
  return bus
end

-- The effect slot: the multi-effect (25 preset effects, three macro knobs,
-- its clock following the host's tempo), off until the player picks one.
-- While it plays it takes the DC its distortions' asymmetric curves make
-- off its output (two one-pole high-passes at the DC blocker's corner).
-- Words: the switch fade (seconds), the DC blocker's corner (Hz).
local function addEffectSlot(g, bus)
  g.add('multi_effect', 'velmora_xj3_multi_effect', string.format('%.6f %.6f', M.switchFade.effect, M.dcBlockHz))
  g.setInternalValue('multi_effect', 'OnOff', 0)
  return through(g, bus, 'multi_effect')
end

-- Effects on the voice bus, in the order they are heard; returns the bus
-- they give.
function M.addEffects(g, bus)
  bus = addChannelEq(g, bus)
  bus = addAmpStage(g, bus)
  bus = addTremolo(g, bus)
  return addEffectSlot(g, bus)
end

-- The keyboard's MIDI volume stage (controller 7) when the graph offers its
-- modules; returns the bus to take next.
local function addMidiVolume(g, bus)
  local ok = pcall(function()
    g.add('midi_in', 'midi_raw_input')
    g.add('midi_volume', 'stereo_gain_volume_cc7')
    g.setInternalValue('midi_volume', 'Active', 1)
  end)
  if not ok or not g.hasModule('midi_volume') or not g.hasModule('midi_in') then return bus end
  g.connect('midi_in', 1, 'midi_volume', 3)
  return through(g, bus, 'midi_volume')
end

-- How far the mod wheel (fully up) deepens the tremolo, and how much harder
-- (in the voices' stiffness units; the Tone knob's middle is 500) full
-- channel pressure makes the hammer of the next strikes.
M.expression = { wheelTremoloDepth = 0.5, pressureStiffness = 1500 }

-- The Tone knob reaches the voices' hammer hardness through these proxies,
-- which add the pressure's share on top (their value's modulation input).
local function addToneProxies(g)
  for model, proxy in pairs(params.toneProxies) do
    g.add(proxy, 'direct_param_proxy')
    g.setCapability(proxy, 'module_proxy_declaration', 'voices', model .. '.' .. params.toneProxyTarget)
  end
end

-- The matrix's sources: controller 1 (selection 3) and channel pressure
-- (selection 1); destination 1 is the tremolo, 2 the voices' hardness.
function M.addExpression(g)
  if not g.hasModule('midi_in') and not pcall(g.add, 'midi_in', 'midi_raw_input') then return end
  g.add('expression', 'wk3_param_modulation_matrix', '3')
  g.connect('midi_in', 1, 'expression', 1)
  if g.hasModule('tremolo') then
    g.setCapability('expression', 'proxy_modulator', 'tremolo', 'depth_auto_modulator', 1)
  end
  local hardness = {}
  for _, proxy in ipairs({ params.toneProxies.tine, params.toneProxies.reed }) do
    hardness[#hardness + 1] = { nPoly = 1, moduleName = proxy, paramIndexOrName = 'ParamValue_auto_modulator',
                                paramRange = M.expression.pressureStiffness }
  end
  g.setCapability('expression', 'proxy_mixed_modulator', hardness)
  local settings = {
    { 'midi_source', 3 }, { 'dest_1', 1 }, { 'amount_1', M.expression.wheelTremoloDepth },
    { 'midi_source2', 1 }, { 's2_dest_1', 2 }, { 's2_amount_1', 1 },
  }
  for _, s in ipairs(settings) do g.setInternalValue('expression', s[1], s[2]) end
end

function M.createLuaSynth(g)
  local voices = params.keyboardCapacity
  local bend = params.list[params.byKey.bend_range].default / 12

  -- Words after rate and block: pitch-bend range (octaves), MIDI channel
  -- (0: the synth's), voices.
  g.add('keyboard', 'velmora_zb_polyvkey', string.format('%.6f 0 %d', bend, voices))

  -- The voice bank: every voice's tine and reed, mixed (the reed lifted to
  -- the tine's level), placed by a balance set by its key (its pitch in
  -- octaves from middle C times the spread) and summed in the order a tree
  -- of four-input mixers would add them. Its inputs 3k - 2, 3k - 1 and 3k
  -- take the keyboard's gate, pitch and velocity of voice k, as the
  -- keyboard's outputs give them.
  g.add('voices', 'electric_piano_xj3_voice_bank', tostring(voices))
  for port = 1, 3 * voices do g.connect('keyboard', port, 'voices', port) end
  -- Voice k sleeps with time-saver group k, which the keyboard wakes for its
  -- voice k; the bank watches each voice's mix for its group and skips the
  -- voices at once while they all sleep.
  g.setPolyTimeSaverDelay(M.voiceSleepDelay)
  g.setPolyTimeSaverThreshold(M.voiceSleepThreshold)
  g.attachPolyTimeSaver('keyboard')
  g.attachPolyTimeSaver('voices')
  g.setInternalValue('voices', 'reed_level', params.reedLevel)
  for model, settings in pairs(M.voicing) do
    for name, value in pairs(settings) do g.setInternalValue('voices', model .. '.' .. name, value) end
  end
  addToneProxies(g)
  -- Starts at the default width, so a new instance does not glide to it.
  local width = params.list[params.byKey.width]
  for _, t in ipairs(width.targets) do g.setInternalValue(t.module, t.param, t.map(width.default)) end

  local bus = { left = { 'voices', 1 }, right = { 'voices', 2 } }
  -- Once after the mix, not per voice: one filter per side for the whole
  -- keyboard, both in one record (their recursions run side by side).
  g.add('dc_block', 'stereo_highpass1', string.format('%g', M.dcBlockHz))
  bus = through(g, bus, 'dc_block')
  if #M.voicingEq > 0 then bus = addEqualiser(g, bus, 'voicing_eq', M.voicingEq) end

  bus = M.addEffects(g, bus)
  bus = addMidiVolume(g, bus)
  M.addExpression(g)

  g.add('volume', 'stereo_gain')
  bus = through(g, bus, 'volume')
  g.add('out', 'stereo_audio_out')
  through(g, bus, 'out')
  -- What the musician hears is what a recording keeps; the recorder rests
  -- until the editor starts a take.
  g.add('recorder', 'nks_recorder')
  g.connect(bus.left[1], bus.left[2], 'recorder', 1)
  g.connect(bus.right[1], bus.right[2], 'recorder', 2)
  -- The take's waveform for the editor (left on input 1, right on input 3):
  -- it draws into the arrays the editor hands it and changes no sample.
  g.add(params.takeWaveformModule, 'waveform')
  g.connect(bus.left[1], bus.left[2], params.takeWaveformModule, 1)
  g.connect(bus.right[1], bus.right[2], params.takeWaveformModule, 3)
end

return M
