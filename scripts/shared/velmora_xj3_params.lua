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

-- A voice's held damping d makes its middle C fall by 60 dB in
-- ln(1000) / (d ln 2) seconds: d = this / seconds.
M.dampingFor60Db = math.log(1000) / math.log(2)

-- The model switch: 0 plays the tine voices, 1 the reed voices.
local function tineOn(model) if model < 0.5 then return 1 end return 0 end
local function reedOn(model) if model < 0.5 then return 0 end return 1 end
local function same(v) return v end

-- A knob centred on the voices' own setting: 0..1 becomes a factor from
-- 1/range (at 0) through 1 (at 0.5) to range (at 1).
local function spread(v, range) return range ^ (2 * v - 1) end

-- Choice texts stay within the 8 characters a host shows.

local function semitoneRangeChoices()
  local t = {}
  for s = 0, 24 do t[#t + 1] = s .. ' st' end
  return t
end

local function voiceChoices()
  local t = {}
  for n = 2, M.keyboardCapacity do t[#t + 1] = tostring(n) end
  return t
end

M.list = {
  {
    key = 'model', name = 'Model', min = 0, max = 1, default = 0,
    choices = { 'Tine', 'Reed' },
    targets = {
      { module = 'tine', param = 'on_off', map = tineOn },
      { module = 'reed', param = 'on_off', map = reedOn },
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
    -- Hardness of the hammer tip: a stiffer mallet excites the upper modes.
    key = 'tone', name = 'Tone', min = 0, max = 1, default = 0.5,
    formatter = 'percent',
    targets = {
      { module = 'tine', param = 'mallet_stiffness_param', map = function(v) return 500 * spread(v, 4) end },
      { module = 'reed', param = 'mallet_stiffness_param', map = function(v) return 500 * spread(v, 4) end },
    },
  },
  {
    -- Seconds a held middle C takes to fall by 60 dB; the overtones die ten
    -- times sooner, and higher notes sooner than lower ones.
    key = 'decay', name = 'Decay', min = 0.5, max = 20, default = 6, mid = 4,
    formatter = 'seconds',
    targets = {
      { module = 'tine', param = 'fork_tone_damping_param', map = function(t) return M.dampingFor60Db / t end },
      { module = 'tine', param = 'fork_tine_damping_param', map = function(t) return 10 * M.dampingFor60Db / t end },
      { module = 'reed', param = 'reed_fundamental_damping_param', map = function(t) return M.dampingFor60Db / t end },
      { module = 'reed', param = 'reed_overtones_damping_param',
        map = function(t) return 10 * M.dampingFor60Db / t end },
    },
  },
  {
    key = 'release', name = 'Release', min = 0.02, max = 3, default = 0.3, mid = 0.3,
    formatter = 'seconds',
    targets = {
      { module = 'tine', param = 'fork_release_time_param', map = same },
      { module = 'reed', param = 'reed_release_time_param', map = same },
    },
  },
  {
    key = 'bell', name = 'Bell', min = 0, max = 2, default = 1,
    formatter = 'percent',
    targets = {
      { module = 'tine', param = 'fork_tine_amp_param', map = same },
      { module = 'reed', param = 'reed_overtones_amp_param', map = same },
    },
  },
  {
    -- Offset of the pick-up from the tine's rest position: 0 is centred.
    key = 'pickup_position', name = 'Pick-up Position', min = -1, max = 1, default = 0,
    formatter = 'percent',
    targets = {
      { module = 'tine', param = 'pick_up_symmetry_param', map = function(v) return 1 + v end },
      { module = 'reed', param = 'pick_up_symmetry_param', map = function(v) return 1 + v end },
    },
  },
  {
    -- More signal into the pick-up's non-linearity; the output gain takes
    -- back half of the level change so the knob mostly changes the bark.
    key = 'pickup_drive', name = 'Pick-up Drive', min = 0, max = 1, default = 0.5,
    formatter = 'percent',
    targets = {
      { module = 'tine', param = 'pick_up_amp_in_param', map = function(v) return 0.5 * spread(v, 4) end },
      { module = 'tine', param = 'pick_up_amp_out_param', map = function(v) return 0.5 / spread(v, 2) end },
      { module = 'reed', param = 'pick_up_amp_in_param', map = function(v) return 0.5 * spread(v, 4) end },
      { module = 'reed', param = 'pick_up_amp_out_param', map = function(v) return 0.5 / spread(v, 2) end },
    },
  },
  {
    -- 0: every note strikes alike; 1: force follows velocity squared and
    -- harder strikes sound brighter.
    key = 'velocity_sensitivity', name = 'Velocity Sensitivity', min = 0, max = 1, default = 0.6,
    formatter = 'percent',
    targets = {
      { module = 'tine', param = 'mallet_force_vel_param', map = function(v) return 2 * v end },
      { module = 'tine', param = 'mallet_stiffness_vel_param', map = same },
      { module = 'reed', param = 'mallet_force_vel_param', map = function(v) return 2 * v end },
      { module = 'reed', param = 'mallet_stiffness_vel_param', map = same },
    },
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
}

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
