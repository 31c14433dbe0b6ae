-- The instrument's parameters, in host order: the one list that both the
-- graph's converter (module values) and the controller (host descriptions,
-- state text) read, so the two sides can never disagree on an index.
--
-- Each entry:
--   key       stable word used in the state text (never rename one)
--   name      what the host shows
--   min, max  plain range; default within it; mid: plain value at the middle
--             of the host's knob travel (omitted: the linear middle)
--   formatter name of a built-in value formatter, factor applied before it
--   choices   texts of a stepped parameter (its plain values are whole numbers)
--   choiceNames  the fuller names the editor gives the choices, where the 7
--             characters a host shows shorten them (also read when typed)
--   targets   module parameters the value drives: module instance name,
--             parameter name (or id for unnamed ones), and a map from the
--             plain value to the module's value.
--
-- The maps run on the audio thread inside a Lua state whose collector is
-- stopped: plain arithmetic only, nothing that makes strings or tables.

local M = {}

-- Voices the graph is built with; the polyphony parameter picks how many
-- of them the keyboard uses.
M.keyboardCapacity = 64

-- Headroom of the summed voices: a full chord played hard stays below full
-- scale at 0 dB volume.
M.outputHeadroom = 0.25

-- Volume at or below this is silence.
M.volumeFloorDb = -60

-- The graph's "waveform" module that draws a recorded take: the graph makes
-- it, the editor's take view hands it its displays.
M.takeWaveformModule = 'take_waveform'

-- A voice's held damping d makes its middle C fall by 60 dB in
-- ln(1000) / (d ln 2) seconds: d = this / seconds.
M.dampingFor60Db = math.log(1000) / math.log(2)

-- Balance per octave of pitch at full stereo width, and the pitch (octaves
-- from middle C) that stays in the centre: the middle of the 88 keys.
M.balancePerOctave = 0.25
M.keyboardCentre = 4.5 / 12

-- The reed's pick-up gives less level than the tine's: the voice mix lifts it.
M.reedLevel = 2.5

-- The pick-up's output gain makes up the level that Tone and Drive change
-- (a brighter, harder strike and a hotter pick-up are also louder ones), so
-- both knobs change the colour, not the loudness. Both knobs drive it: each
-- keeps its last value here and the gain is worked out from the two.
local outputKnobs = { tone = 0.5, drive = 0.5 }

-- The make-up, measured for each model with the knob at 0, 1/8 .. 1 (the
-- other in its middle) as the level over a note's first second at velocity
-- 100: `gain` in dB at middle C, `tilt` the output key tracking (octaves of
-- gain per octave) that evens keys 48 and 72 out about it, as a soft strike
-- loses more level in the bass. In between, straight lines.
M.makeUp = {
  tone = {
    tine = { gain = { 9.18, 5.16, 2.23, 0.61, 0, -0.04, 0.16, 0.39, 0.6 },
             tilt = { -0.355, -0.269, -0.155, -0.061, 0, 0.032, 0.038, 0.036, 0.038 } },
    reed = { gain = { 8.58, 5.48, 2.9, 1.09, 0, -0.68, -1.2, -1.64, -2.05 },
             tilt = { -0.966, -0.657, -0.362, -0.135, 0, 0.075, 0.119, 0.147, 0.182 } },
  },
  -- Besides the pick-up's own 6 dB per unit of 2v - 1 (M.outputGain).
  drive = {
    tine = { gain = { 9.05, 7.32, 5.23, 2.7, 0, -2.44, -4.52, -6.48, -8.62 },
             tilt = { -0.049, -0.046, -0.027, 0.002, 0, -0.064, -0.161, -0.253, -0.318 } },
    reed = { gain = { 4.19, 3.01, 2.02, 0.99, 0, -0.78, -1.49, -2, -2.26 },
             tilt = { -0.063, -0.039, 0.001, 0.027, 0, -0.035, -0.004, 0.044, 0.073 } },
  },
}

-- The value of a table of points at 0, 1/8 .. 1 at v (0..1).
local function along(points, v)
  local x = (v < 0 and 0 or (v > 1 and 1 or v)) * (#points - 1)
  local i = math.floor(x)
  if i >= #points - 1 then return points[#points] end
  return points[i + 1] + (x - i) * (points[i + 2] - points[i + 1])
end

local function makeUp(what, reed)
  local m = M.makeUp[what][reed and 'reed' or 'tine']
  local v = outputKnobs[what]
  return along(m.gain, v), along(m.tilt, v)
end

-- The output gain's keyboard tracking (octaves of gain per octave from
-- middle C): it evens the level out from the lowest to the highest key, and
-- the knobs tilt it about middle C (M.makeUp).
M.outputTilt = { tine = -0.425, reed = -0.75 }

function M.outputKeyTracking(knob, v, reed)
  outputKnobs[knob] = v
  local _, toneTilt = makeUp('tone', reed)
  local _, driveTilt = makeUp('drive', reed)
  return M.outputTilt[reed and 'reed' or 'tine'] + toneTilt + driveTilt
end

function M.outputGain(knob, v, reed)
  outputKnobs[knob] = v
  local toneDb = makeUp('tone', reed)
  local driveDb = makeUp('drive', reed)
  -- The pick-up's own 6 dB per unit of 2v - 1 that the input gain adds comes off too.
  return 0.5 * 10 ^ ((toneDb + driveDb - 6.02 * (2 * outputKnobs.drive - 1)) / 20)
end

-- A knob centred on the voices' own setting: 0..1 becomes a factor from
-- 1/range (at 0) through 1 (at 0.5) to range (at 1).
local function spread(v, range) return range ^ (2 * v - 1) end

-- The strike: the Tone knob sets the hammer's hardness and weight, the
-- Velocity Sensitivity knob how far velocity moves them (force as the
-- velocity curve to the power fv, hardness by 2^(sv v) with v = velocity /
-- 128). Both are taken about a strike of velocity 100, which every setting
-- of the sensitivity leaves as it is: the voicing (levels, make-up, key
-- tracking) is set at that touch and holds whatever the sensitivity. Each
-- knob keeps its last value here; force and hardness are worked out from
-- the two.
M.pivotVelocity = 100 / 128
local strikeKnobs = { tone = 0.5, sensitivity = 0.6 }

-- Exponents per unit of sensitivity (the kernels' velocity curve is
-- 1.9692308 v + 0.015384615, raised to fv).
M.touch = {
  tine = { force = 2.5, hardness = 0.5 },
  reed = { force = 3, hardness = 0.5 },
}

local function curveAt(v) return 1.9692308 * v + 0.015384615 end

-- Weight (the voices' force units) and hardness (Hz) of a strike at the
-- pivot velocity with Tone in the middle: the strike the keyboard's voicing
-- was measured with (the velocity curve to the power 1.2, hardness raised by
-- 2^(0.6 v)).
M.strike = { force = 0.5 * curveAt(M.pivotVelocity) ^ 1.2, hardness = 500 * 2 ^ (0.6 * M.pivotVelocity) }

function M.forceVelocity(reed) return (reed and M.touch.reed or M.touch.tine).force * strikeKnobs.sensitivity end
function M.hardnessVelocity(reed) return (reed and M.touch.reed or M.touch.tine).hardness * strikeKnobs.sensitivity end

-- Mallet force (the voices' own units) at the pivot velocity's weight.
function M.malletForce(knob, v, reed)
  strikeKnobs[knob] = v
  local base = M.strike.force * spread(strikeKnobs.tone, reed and 4 or 3)
  return base * curveAt(M.pivotVelocity) ^ (-M.forceVelocity(reed))
end

-- Mallet hardness (Hz) before channel pressure, at the pivot velocity's.
function M.malletHardness(knob, v, reed)
  strikeKnobs[knob] = v
  return M.strike.hardness * spread(strikeKnobs.tone, 4) * 2 ^ (-M.hardnessVelocity(reed) * M.pivotVelocity)
end

-- The pick-up's offset for the Position knob at v (-1..1): octaves of
-- offset towards the middle of the swing at -100 % and away from it at
-- +100 %. Below 0.55 the tine's octave drowns its fundamental (the pitch
-- jumps); the reed's octave is faintest at its own offset and comes back
-- beyond it, so its outward travel is short.
M.pickUpTravel = { tine = { inward = 0.75, outward = 1.25 }, reed = { inward = 1.15, outward = 0.5 } }

function M.pickUpOffset(v, reed)
  local t = M.pickUpTravel[reed and 'reed' or 'tine']
  return 2 ^ (v * (v < 0 and t.inward or t.outward))
end

-- Overtone drive per unit of the Bell knob (1 is its 100 %).
M.bellDrive = { tine = 2.2, reed = 3.2 }

-- A voice's release time T makes a released note fall by 40 dB in about
-- this times T seconds (measured).
M.releaseFor40Db = 0.09

-- The model switch: 0 plays the tine voices, 1 the reed voices. The voice
-- mix switches them, fading one out and the other in (no click under held
-- notes), and runs only the one that plays.
local function modelOf(model) if model < 0.5 then return 0 end return 1 end
local function same(v) return v end

-- Choice texts stay within the 7 characters a host shows (a VST 2.4 host
-- hands a buffer of 8, the terminator included).

local function semitoneRangeChoices()
  local t = {}
  for s = 0, 24 do t[#t + 1] = s .. ' st' end
  return t
end

-- Host-synced lengths: the graph's clock makes 240 pulses per quarter note,
-- and a sync value of b beats spans 60 b pulses, so a cycle (or an echo) of
-- q quarter notes is the sync value of 4 q beats. Lengths are named as notes
-- of a 4/4 bar: '1/4' a quarter note, '2/1' two bars, T a triplet (two
-- thirds), D a dotted note (one and a half).

-- The effect slot (the multi-effect after the tremolo): Off, or one of its
-- 25 effects in the module's own order. Each has its choice text (in the 7
-- characters a host shows), the full name the editor shows, what its
-- three Effect Param knobs move, and whether it follows Effect Sync
-- (`synced`; the others run at their own rate or have none).
M.effects = {
  { choice = 'Off',     name = 'Off',             knobs = { 'Param 1', 'Param 2', 'Param 3' } },
  { choice = 'Chorus',  name = 'Chorus',          knobs = { 'Mix', 'Depth', 'Rate' }, synced = true },
  { choice = 'Chor St', name = 'Stereo Chorus',   knobs = { 'Mix', 'Depth', 'Rate' }, synced = true },
  { choice = 'Flanger', name = 'Flanger',         knobs = { 'Mix', 'Depth', 'Rate' }, synced = true },
  { choice = 'Flan St', name = 'Stereo Flanger',  knobs = { 'Mix', 'Depth', 'Rate' }, synced = true },
  { choice = 'Vibrato', name = 'Vibrato',         knobs = { 'Mix', 'Depth', 'Rate' }, synced = true },
  { choice = 'PingPng', name = 'Ping-Pong Delay', knobs = { 'Mix', 'Feedback', 'Time' }, synced = true },
  { choice = 'Digital', name = 'Digital Delay',   knobs = { 'Mix', 'Feedback', 'Time' }, synced = true },
  { choice = 'Tape',    name = 'Tape Delay',      knobs = { 'Mix', 'Feedback', 'Time' }, synced = true },
  { choice = 'Phaser',  name = 'Phaser',          knobs = { 'Depth', 'Feedback', 'Rate' }, synced = true },
  { choice = 'AutoWah', name = 'Auto-Wah',        knobs = { 'Frequency', 'Depth', 'Response' } },
  { choice = 'WahWah',  name = 'Wah-Wah',         knobs = { 'Frequency', 'Depth', 'Rate' }, synced = true },
  { choice = 'Notch',   name = 'Notch Wah',       knobs = { 'Frequency', 'Depth', 'Rate' }, synced = true },
  { choice = 'Distort', name = 'Distortion',      knobs = { 'Drive', 'Tone', 'Level' } },
  { choice = 'Trem M',  name = 'Mono Tremolo',    knobs = { 'Shape', 'Depth', 'Rate' }, synced = true },
  { choice = 'Trem S',  name = 'Stereo Tremolo',  knobs = { 'Shape', 'Depth', 'Rate' }, synced = true },
  { choice = 'AutoWh2', name = 'Auto-Wah 2',      knobs = { 'Frequency', 'Depth', 'Response' } },
  { choice = 'WahWah2', name = 'Wah-Wah 2',       knobs = { 'Frequency', 'Depth', 'Rate' }, synced = true },
  { choice = 'AutoWh3', name = 'Auto-Wah 3',      knobs = { 'Frequency', 'Depth', 'Response' } },
  { choice = '3BandEQ', name = '3-Band EQ',       knobs = { 'Low', 'Mid', 'High' } },
  { choice = 'Dist 2',  name = 'Distortion 2',    knobs = { 'Drive', 'Tone', 'Level' } },
  { choice = 'Dist 3',  name = 'Distortion 3',    knobs = { 'Drive', 'Tone', 'Level' } },
  { choice = 'Dist 4',  name = 'Distortion 4',    knobs = { 'Drive', 'Tone', 'Level' } },
  { choice = 'Club',    name = 'Club Reverb',     knobs = { 'Mix', 'Decay', 'Cutoff' } },
  { choice = 'Hall',    name = 'Hall Reverb',     knobs = { 'Mix', 'Decay', 'Cutoff' } },
  { choice = 'LrgHall', name = 'Large Hall',      knobs = { 'Mix', 'Decay', 'Cutoff' } },
}
M.effectChoices, M.effectNames = {}, {}
for k, effect in ipairs(M.effects) do M.effectChoices[k], M.effectNames[k] = effect.choice, effect.name end

local function effectOn(choice) if choice < 0.5 then return 0 end return 1 end
local function effectIndex(choice) if choice < 0.5 then return 0 end return choice - 1 end

-- The effect's tempo sync: choice n sends sync value n, and each is named
-- by the length it gives every synced effect of the slot (the delays' echo,
-- the sweep of the choruses, flangers, vibrato, phaser and wahs, the
-- tremolos' swing): a quarter of its beats, as above. "Off" runs the effect
-- at its own rate or time. (Projects keep the sync value, so they sound as
-- they were saved; the names once given were the beats.) The last value is
-- a third of the 1/2 beat value, hence its 1/64 T.
M.effectSyncChoices = {
  'Off', '4/1 D', '4/1', '4/1 T', '2/1 D', '2/1', '2/1 T', '1/1 D', '1/1', '1/1 T', '1/2 D', '1/2', '1/2 T',
  '1/4 D', '1/4', '1/4 T', '1/8 D', '1/8', '1/8 T', '1/16 D', '1/16', '1/16 T', '1/32 D', '1/32', '1/64 T',
}

M.tremoloSyncChoices = { 'Free', '1/1', '1/2', '1/4', '1/8', '1/16', '1/4 T', '1/8 T', '1/4 D', '1/8 D' }
M.tremoloSyncValues = { 0, 8, 11, 14, 17, 20, 15, 18, 13, 16 }

local function tremoloSyncValue(choice) return M.tremoloSyncValues[choice + 1] end

local function voiceChoices()
  local t = {}
  for n = 2, M.keyboardCapacity do t[#t + 1] = tostring(n) end
  return t
end

-- The Tone knob reaches each model's hammer hardness in the voice bank
-- through a proxy of the graph's (`toneProxies[model]`), which adds channel
-- pressure's share on top: the proxy passes its value on to the voices'
-- `<model>.<toneProxyTarget>`.
M.toneProxies = { tine = 'tine_tone', reed = 'reed_tone' }
M.toneProxyTarget = 'mallet_stiffness_param'

-- Targets two knobs share, for both models, each map telling the shared
-- value which knob moved (`knob`): the strike (Tone, Velocity Sensitivity)
-- and the pick-up's output gain with its key tracking (Tone, Pick-up Drive).
-- Appended to `more`.
local strikeTargets = { { 'proxy', 'ParamValue', M.malletHardness }, { '', 'mallet_force_param', M.malletForce } }
local outputTargets = {
  { '', 'pick_up_amp_out_param', M.outputGain }, { '', 'pick_up_amp_out_kbd_param', M.outputKeyTracking },
}

local function withShared(shared, knob, more)
  for _, reed in ipairs({ false, true }) do
    local model = reed and 'reed' or 'tine'
    for _, t in ipairs(shared) do
      local f = t[3]
      -- The model's proxy, or the model's own parameter in the voice bank.
      local module, param = M.toneProxies[model], t[2]
      if t[1] == '' then module, param = 'voices', model .. '.' .. t[2] end
      more[#more + 1] = { module = module, param = param, map = function(v) return f(knob, v, reed) end }
    end
  end
  return more
end

M.list = {
  {
    key = 'model', name = 'Model', min = 0, max = 1, default = 0,
    choices = { 'Tine', 'Reed' },
    targets = {
      { module = 'voices', param = 'model', map = modelOf },
    },
  },
  {
    key = 'volume', name = 'Volume', min = M.volumeFloorDb, max = 6, default = 0, mid = -12,
    formatter = 'decibels',
    targets = {
      { module = 'volume', param = 'Gain', map = function(db)
        if db <= M.volumeFloorDb then return 0 end
        return M.outputHeadroom * 10 ^ (db / 20)
      end },
    },
  },
  {
    -- Hardness and weight of the hammer: a harder, heavier strike excites
    -- the upper modes and drives the pick-up harder, so the note gets
    -- brighter; the pick-up's output gain takes back the loudness that comes
    -- with it, evenly across the keyboard. The hardness goes through the
    -- graph's proxies, which add channel pressure's share.
    key = 'tone', name = 'Tone', min = 0, max = 1, default = 0.5,
    formatter = 'percent',
    targets = withShared(outputTargets, 'tone', withShared(strikeTargets, 'tone', {})),
  },
  {
    -- Seconds a held middle C takes to fall by 60 dB; the overtones die ten
    -- times sooner, and higher notes sooner than lower ones.
    key = 'decay', name = 'Decay', min = 0.5, max = 40, default = 16, mid = 8,
    formatter = 'seconds',
    targets = {
      { module = 'voices', param = 'tine.fork_tone_damping_param', map = function(t) return M.dampingFor60Db / t end },
      { module = 'voices', param = 'tine.fork_tine_damping_param', map = function(t) return 10 * M.dampingFor60Db / t end },
      { module = 'voices', param = 'reed.reed_fundamental_damping_param', map = function(t) return M.dampingFor60Db / t end },
      { module = 'voices', param = 'reed.reed_overtones_damping_param',
        map = function(t) return 10 * M.dampingFor60Db / t end },
    },
  },
  {
    -- Seconds a note takes to fade by 40 dB once the key is up.
    key = 'release', name = 'Release', min = 0.02, max = 3, default = 0.3, mid = 0.3,
    formatter = 'seconds',
    targets = {
      { module = 'voices', param = 'tine.fork_release_time_param', map = function(t) return t / M.releaseFor40Db end },
      { module = 'voices', param = 'reed.reed_release_time_param', map = function(t) return t / M.releaseFor40Db end },
    },
  },
  {
    -- The bright, bell-like overtones of the strike, in proportion to the
    -- knob: at its middle (100 %) they brighten the attack clearly, and every
    -- step of the knob is heard. The reed's overtones sit lower in its mix
    -- and take more drive.
    key = 'bell', name = 'Bell', min = 0, max = 2, default = 1,
    formatter = 'percent',
    targets = {
      { module = 'voices', param = 'tine.fork_tine_amp_param', map = function(b) return M.bellDrive.tine * b end },
      { module = 'voices', param = 'reed.reed_overtones_amp_param', map = function(b) return M.bellDrive.reed * b end },
    },
  },
  {
    -- Where the pick-up sits across the swing of the tine or reed: its
    -- offset from the middle of the swing, 1 (the voices' own) at 0 %.
    -- Nearer the middle the pick-up hears the swing twice per cycle, so
    -- the octave grows; at the middle itself the note would sound an octave
    -- up, so the knob stops short of it (M.pickUpOffset).
    key = 'pickup_position', name = 'Pick-up Position', min = -1, max = 1, default = 0,
    formatter = 'percent',
    targets = {
      { module = 'voices', param = 'tine.pick_up_symmetry_param', map = function(v) return M.pickUpOffset(v, false) end },
      { module = 'voices', param = 'reed.pick_up_symmetry_param', map = function(v) return M.pickUpOffset(v, true) end },
    },
  },
  {
    -- More signal into the pick-up's non-linearity: more bark and growl. The
    -- output gain makes up the level (measured per model), so the knob
    -- changes the colour, not the loudness.
    key = 'pickup_drive', name = 'Pick-up Drive', min = 0, max = 1, default = 0.5,
    formatter = 'percent',
    targets = withShared(outputTargets, 'drive', {
      { module = 'voices', param = 'tine.pick_up_amp_in_param', map = function(v) return 0.5 * spread(v, 4) end },
      { module = 'voices', param = 'reed.pick_up_amp_in_param', map = function(v) return 0.5 * spread(v, 4) end },
    }),
  },
  {
    -- 0: every note strikes alike (as at velocity 100); 1: soft strikes are
    -- quiet and soft, hard ones loud and bright (see the strike above).
    key = 'velocity_sensitivity', name = 'Velocity Sensitivity', min = 0, max = 1, default = 0.6,
    formatter = 'percent',
    targets = withShared(strikeTargets, 'sensitivity', {
      { module = 'voices', param = 'tine.mallet_force_vel_param', map = function(v) return M.touch.tine.force * v end },
      { module = 'voices', param = 'tine.mallet_stiffness_vel_param', map = function(v) return M.touch.tine.hardness * v end },
      { module = 'voices', param = 'reed.mallet_force_vel_param', map = function(v) return M.touch.reed.force * v end },
      { module = 'voices', param = 'reed.mallet_stiffness_vel_param', map = function(v) return M.touch.reed.hardness * v end },
    }),
  },
  {
    -- Cents added per octave away from A4.
    key = 'stretch', name = 'Stretch Tuning', min = 0, max = 9.6, default = 0,
    formatter = 'cents',
    targets = {
      { module = 'keyboard', param = 'stretch', map = function(c) return 1 + c / 1200 end },
    },
  },
  {
    key = 'tuning', name = 'Tuning A4', min = 430, max = 450, default = 440,
    formatter = 'hertz',
    targets = {
      { module = 'keyboard', param = 'tuning_fine', map = function(hz) return math.log(hz / 440) / math.log(2) end },
    },
  },
  {
    key = 'polyphony', name = 'Polyphony', min = 2, max = M.keyboardCapacity, default = 32,
    choices = voiceChoices(),
    targets = {
      { module = 'keyboard', param = 'polyphony', map = function(n) return n - 2 end },
    },
  },
  {
    -- The keyboard's bend range has no name, only its id.
    key = 'bend_range', name = 'Pitch Bend Range', min = 0, max = 24, default = 2,
    choices = semitoneRangeChoices(),
    targets = {
      { module = 'keyboard', param = 25, map = function(s) return s / 12 end },
    },
  },
  {
    -- How far the keys spread across the stereo field, low notes to the left
    -- and high notes to the right; 0 is mono. Appended last: hosts keep
    -- automation by index.
    key = 'width', name = 'Stereo Width', min = 0, max = 1, default = 0.5,
    formatter = 'percent',
    targets = {
      { module = 'voices', param = 'spread', map = function(w) return w * M.balancePerOctave end },
      { module = 'voices', param = 'pan', map = function(w) return -w * M.balancePerOctave * M.keyboardCentre end },
    },
  },
  -- The tremolo after the voices: an auto-pan, the left and right levels
  -- swinging against each other at the rate (or a note length of the
  -- host's tempo).
  {
    key = 'tremolo', name = 'Tremolo', min = 0, max = 1, default = 0,
    choices = { 'Off', 'On' },
    targets = {
      { module = 'tremolo', param = 'on_off', map = same },
    },
  },
  {
    key = 'tremolo_depth', name = 'Tremolo Depth', min = 0, max = 1, default = 0.5,
    formatter = 'percent',
    targets = {
      { module = 'tremolo', param = 'depth', map = same },
    },
  },
  {
    -- Cycles per second while the tremolo runs free.
    key = 'tremolo_rate', name = 'Tremolo Rate', min = 0.2, max = 12, default = 4, mid = 3,
    formatter = 'hertz',
    targets = {
      { module = 'tremolo', param = 'speed', map = function(hz) return hz * 60 end },
    },
  },
  {
    key = 'tremolo_sync', name = 'Tremolo Sync', min = 0, max = #M.tremoloSyncChoices - 1, default = 0,
    choices = M.tremoloSyncChoices,
    targets = {
      { module = 'tremolo', param = 'sync_index', map = tremoloSyncValue },
    },
  },
  -- The tone controls (channel equaliser) and the amplifier stage; appended
  -- after the tremolo so saved projects keep their indices.
  {
    key = 'eq_low', name = 'EQ Low', min = -15, max = 15, default = 0,
    formatter = 'decibels',
    targets = {
      { module = 'channel_eq', param = 'gain_1', map = same },
    },
  },
  {
    key = 'eq_mid', name = 'EQ Mid', min = -15, max = 15, default = 0,
    formatter = 'decibels',
    targets = {
      { module = 'channel_eq', param = 'gain_2', map = same },
    },
  },
  {
    key = 'eq_mid_freq', name = 'EQ Mid Frequency', min = 200, max = 5000, default = 1000, mid = 1000,
    formatter = 'hertz',
    targets = {
      { module = 'channel_eq', param = 'freq_2', map = same },
    },
  },
  {
    key = 'eq_high', name = 'EQ High', min = -15, max = 15, default = 0,
    formatter = 'decibels',
    targets = {
      { module = 'channel_eq', param = 'gain_3', map = same },
    },
  },
  {
    key = 'amp', name = 'Amp', min = 0, max = 1, default = 0,
    choices = { 'Off', 'On' },
    targets = {
      { module = 'amp_left', param = 'OnOff', map = same },
      { module = 'amp_right', param = 'OnOff', map = same },
      { module = 'cab_left', param = 'OnOff', map = same },
      { module = 'cab_right', param = 'OnOff', map = same },
    },
  },
  {
    key = 'amp_drive', name = 'Amp Drive', min = -10, max = 30, default = 0,
    formatter = 'decibels',
    targets = {
      { module = 'amp_left', param = 'Channel1Drive', map = same },
      { module = 'amp_right', param = 'Channel1Drive', map = same },
    },
  },
  -- The effect slot, appended after the amplifier so saved projects keep
  -- their indices. Off by default: the instrument sounds as before.
  {
    key = 'effect', name = 'Effect', min = 0, max = #M.effectChoices - 1, default = 0,
    choices = M.effectChoices, choiceNames = M.effectNames,
    targets = {
      { module = 'multi_effect', param = 'OnOff', map = effectOn },
      { module = 'multi_effect', param = 'Effect', map = effectIndex },
    },
  },
  {
    key = 'effect_sync', name = 'Effect Sync', min = 0, max = #M.effectSyncChoices - 1, default = 0,
    choices = M.effectSyncChoices,
    targets = {
      { module = 'multi_effect', param = 'Sync', map = same },
    },
  },
}

-- The effect's three macro knobs: each moves one setting of the chosen
-- effect from its preset (the middle) down to its minimum or up to its maximum.
for k = 1, 3 do
  M.list[#M.list + 1] = {
    key = 'effect_param_' .. k, name = 'Effect Param ' .. k, min = -1, max = 1, default = 0,
    formatter = 'percent',
    targets = {
      { module = 'multi_effect', param = 'Param' .. k, map = same },
    },
  }
end

M.count = #M.list
M.byKey = {}
for i, p in ipairs(M.list) do M.byKey[p.key] = i end

-- The value a parameter can hold: NaN refused (nil), clamped into range,
-- whole numbers for stepped parameters.
function M.legal(i, v)
  local p = M.list[i]
  if not p or type(v) ~= 'number' or v ~= v then return nil end
  if v < p.min then v = p.min elseif v > p.max then v = p.max end
  if p.choices then v = math.floor(v + 0.5) end
  return v
end

-- The host's 0..1 value to the plain value and back, exactly as the host's
-- parameter storage maps them (ParameterInfo in
-- product_common/multi_parameter_storage.cpp): a stepped parameter splits
-- the knob's travel into equal parts, one a choice (its ends as wide as the
-- rest); another runs along a curve that puts its `mid` value at the middle
-- of the travel. The editor's knobs and the MIDI links' curves both use
-- them, so a knob and a controller land on the choice the host shows.
local function curveOf(p)
  local range = p.max - p.min
  local mid = p.mid or (p.min + p.max) / 2
  local h = range ~= 0 and (mid - p.min) / range or 0.5
  if math.abs(0.5 - h) <= 0.0001 or h <= 0 or h >= 1 then return nil end
  local a = math.log(1 / h - 1)
  return 2 * a, math.exp(2 * a) - 1
end

function M.toPlain(i, n)
  local p = M.list[i]
  local span = p.max - p.min
  local plain
  if p.choices then
    plain = p.min + math.min(math.floor((span + 1) * n), span)
  else
    local curve, scale = curveOf(p)
    plain = curve and p.min + span * (math.exp(curve * n) - 1) / scale or p.min + span * n
  end
  return math.max(p.min, math.min(p.max, plain))
end

function M.toNormalised(i, v)
  local p = M.list[i]
  local range = p.max - p.min
  if range == 0 then return 0 end
  local x = (v - p.min) / range
  -- The ends exactly: the curve's log of its exp may miss 1 by an ulp.
  if x <= 0 then return 0 elseif x >= 1 then return 1 end
  local curve, scale = curveOf(p)
  if curve then x = math.log(1 + x * scale) / curve end
  return math.max(0, math.min(1, x))
end

-- The module values the host parameters set, as [module name] = { [key] =
-- true } by the key a module's state text writes them under: every target
-- named, and the hardness the Tone knob's proxies pass on to the voices.
function M.drivenModuleValues()
  local driven = {}
  local function add(module, key)
    driven[module] = driven[module] or {}
    driven[module][key] = true
  end
  for _, p in ipairs(M.list) do
    for _, t in ipairs(p.targets) do
      if type(t.param) == 'string' then add(t.module, t.param) end
    end
  end
  for model in pairs(M.toneProxies) do add('voices', model .. '.' .. M.toneProxyTarget) end
  return driven
end

-- ---- values typed as the parameter shows them -----------------------------------
-- The editor's value field and the render host's --param read a typed text
-- here, through the parameter's own mapping above, so that a value typed
-- lands on that very value (its ends on 0 and 1, a step on its step)
-- rather than somewhere inside the run of values its display rounds to it.

-- A text as typed, its ends trimmed and the typographic minus (U+2212) as
-- '-'; blanks inside it stay, so "-1 2dB" is never read as "-12dB". In time
-- linear in the text's length, however many blanks it holds: the first and
-- the last character that is no blank are each found in one pass ('^.*%S'
-- backs off from the end one character at a time), where a pattern such as
-- '^%s*(.-)%s*$' would try every run of inner blanks as the text's end.
local function trimmed(text)
  text = text:gsub('\226\136\146', '-')
  local first = text:find('%S')
  if not first then return '' end
  return text:sub(first, #text:match('^.*%S'))
end

-- Whether a text typed, trimmed and in lower case, names a choice text:
-- letter case aside, with or without a blank where the choice has one
-- ("1/4T" for "1/4 T"), and none where it has none ("1 2 st" is not "12 st").
local function namesChoice(typed, choice)
  local pattern = trimmed(choice):lower():gsub('%p', '%%%0'):gsub('%s+', '%%s*')
  return typed:match('^' .. pattern .. '$') ~= nil
end

-- The number a text begins with (its digits, its power of ten) and the rest
-- of it, its unit, as typed: the blanks between the two dropped, letter
-- case kept (a unit's prefix goes by it). Nil when it begins with no
-- number. Infinities and NaN are numbers here (the range refuses them).
local function numberParts(text)
  local s = trimmed(text)
  local sign, rest = s:match('^([+-]?)(.*)$')
  local digits = rest:match('^%d+%.?%d*') or rest:match('^%.%d+')
  local exponent, unitFrom = 0, nil
  if digits then
    local e = rest:match('^[eE][+-]?%d+', #digits + 1)
    if e then exponent = tonumber(e:sub(2)) end
    unitFrom = #digits + (e and #e or 0) + 1
  else
    local lower = rest:lower()
    digits = lower:match('^infinity') or lower:match('^inf') or lower:match('^nan')
    if not digits then return nil end
    unitFrom = #digits + 1
  end
  return sign, digits, exponent, (rest:sub(unitFrom):gsub('^%s+', ''))
end

-- The double nearest the decimal sign digits e(exponent + shift).
local function numberOf(sign, digits, exponent, shift)
  local x
  if digits == 'nan' then x = 0 / 0
  elseif digits:sub(1, 1) == 'i' then x = math.huge
  else x = tonumber(digits .. 'e' .. (exponent + (shift or 0))) end
  if not x then return nil end
  return sign == '-' and -x or x
end

-- The number a text begins with and its unit as typed; nil when it begins
-- with none.
local function numberAndUnit(text)
  local sign, digits, exponent, unit = numberParts(text)
  if not sign then return nil end
  local x = numberOf(sign, digits, exponent)
  if not x then return nil end
  return x, unit
end

-- The parameter's value formatter, looked up once; nil where the value
-- formatters are not loaded or hold no such name.
local formatters = {}
local function formatterOf(p)
  local name = p.formatter or 'generic linear'
  local lib = rawget(_G, 'qvnValueFormatters')
  if not formatters[name] and lib and lib.exists(name) then formatters[name] = lib.get(name) end
  return formatters[name]
end

-- What the parameter shows at plain value v (its choice, or its formatter's
-- text); nil where the value formatters are not loaded.
function M.displayText(i, v)
  local p = M.list[i]
  if p.choices then return p.choices[math.max(0, math.min(#p.choices - 1, math.floor(v - p.min + 0.5))) + 1] end
  local f = formatterOf(p)
  return f and f:ValueToString(v * (p.formatterFactor or 1), p.min, p.max, p.mid or p.min)
end

-- A unit typed with a prefix of the one shown ("ms" for "s", "kHz" for
-- "Hz"), as powers of ten: the number is read in the unit shown, the double
-- nearest the decimal meant. Only times and frequencies take one, and the
-- prefix goes by its letter case (m milli, M mega): "mdB" or "m%" is no
-- unit a level or a percentage shows.
local unitPrefixes = { m = -3, k = 3, M = 6 }
local prefixedUnits = { s = true, hz = true }

-- The power of ten that unit `typed` puts on a number in unit `shown`: 0
-- for the unit itself (letter case aside, or none typed), nil for another.
local function unitShift(typed, shown)
  if typed == '' or typed:lower() == shown:lower() then return 0 end
  if not prefixedUnits[shown:lower()] or typed:sub(2):lower() ~= shown:lower() then return nil end
  return unitPrefixes[typed:sub(1, 1)]
end

local function outOfRange(i, text)
  local p = M.list[i]
  return nil, string.format("cannot show '%s': it shows %s .. %s", text, M.displayText(i, p.min),
    M.displayText(i, p.max))
end

-- The plain value of a stepped parameter's choice typed: its text, its
-- fuller name, or the number (in the unit) a choice shows.
local function typedChoice(i, text)
  local p = M.list[i]
  local typed = trimmed(text):lower()
  for k, c in ipairs(p.choices) do
    if namesChoice(typed, c) or (p.choiceNames and namesChoice(typed, p.choiceNames[k])) then return p.min + k - 1 end
  end
  local x, unit = numberAndUnit(text)
  if not x then return nil, string.format("shows no value '%s'", text) end
  local lowest, highest = math.huge, -math.huge
  for k, c in ipairs(p.choices) do
    local y, shown = numberAndUnit(c)
    if not y or unitShift(unit, shown) ~= 0 then return nil, string.format("shows no value '%s'", text) end
    if y == x then return p.min + k - 1 end
    lowest, highest = math.min(lowest, y), math.max(highest, y)
  end
  if not (x >= lowest and x <= highest) then return outOfRange(i, text) end
  return nil, string.format("shows no value '%s'", text)
end

-- The host's 0..1 value that holds the value typed as the parameter shows
-- it ("1 s", "20 ms", "2 kHz", "-6 dB", "50 %", "Reed", "16"): nil and the
-- reason when it shows no such value ("shows no value '…'") or the value
-- lies beyond its range ("cannot show '…': it shows … .. …"). Nothing at
-- all where the value formatters are not loaded: the display itself must
-- be searched then.
function M.positionOfTyped(i, text)
  local p = M.list[i]
  if not p then return nil end
  if p.choices then
    local v, why = typedChoice(i, text)
    if not v then return nil, why end
    return M.toNormalised(i, v)
  end
  local f = formatterOf(p)
  if not (f and f:SupportsStringToValue()) then return nil end
  local sign, digits, exponent, unit = numberParts(text)
  if not sign then return nil, string.format("shows no value '%s'", text) end
  local _, shown = numberAndUnit(M.displayText(i, p.max))
  if not shown then return nil end
  local shift = unitShift(unit, shown)
  if not shift then return nil, string.format("shows no value '%s'", text) end
  local x = numberOf(sign, digits, exponent, shift)
  if not x then return nil, string.format("shows no value '%s'", text) end
  if x ~= x or math.abs(x) == math.huge then return outOfRange(i, text) end
  local v = f:StringToValue(string.format('%.17g', x), p.default, p.min, p.max, p.mid or p.min) /
    (p.formatterFactor or 1)
  -- Within a rounding error of an end is that end (100 % through 0.01).
  local slack = 1e-12 * (p.max - p.min)
  if not (v >= p.min - slack and v <= p.max + slack) then return outOfRange(i, text) end
  return M.toNormalised(i, math.max(p.min, math.min(p.max, v)))
end

-- The description a host parameter controller takes.
function M.hostDescription(i)
  local p = M.list[i]
  local d = {
    name = p.name, min = p.min, max = p.max, mid = p.mid, canAutomate = true,
    formatter = p.formatter, formatterFactor = p.formatterFactor,
  }
  if p.choices then
    d.index = p.choices
    d.formatterIndex = p.choices
  end
  return d
end

return M
