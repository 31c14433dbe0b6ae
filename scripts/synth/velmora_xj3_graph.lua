-- The instrument's graph:
--
--   keyboard (velmora_zb_polyvkey) --gate, pitch, velocity per voice-->
--     tine voices + reed voices  (the model parameter switches one off)
--     -> voice mix (one per voice) -> summing tree -> [MIDI volume] -> volume
--     -> stereo_audio_out (the same signal left and right)
--
-- The voices and their mixers sit in per-voice time-saver groups: a voice
-- that has fallen silent sleeps until the keyboard gives it a new note.
-- Module parameters that follow host parameters are set by the converter
-- after every build; only fixed settings are made here.

local params = require 'velmora_xj3_params'

local M = {}

-- Seconds a silent voice keeps running before it sleeps, and the level
-- below which it counts as silent.
M.voiceSleepDelay = 0.2
M.voiceSleepThreshold = 0.00001

-- The reed's pick-up gives less level than the tine's: lift it to match.
M.reedLevel = 2.5

local function voiceName(base, i)
  if i == 1 then return base end
  return base .. '_' .. i
end

-- Sums the named mono outputs with mixers of up to four inputs; returns the
-- name of the module whose output 1 is the sum.
local function sumTree(g, names)
  local level = 0
  while #names > 1 do
    level = level + 1
    local nextNames = {}
    for first = 1, #names, 4 do
      local n = math.min(4, #names - first + 1)
      if n == 1 then
        nextNames[#nextNames + 1] = names[first]
      else
        local name = string.format('sum_%d_%d', level, #nextNames + 1)
        g.add(name, 'mixer_with_gain_' .. n)
        for k = 0, n - 1 do g.connect(names[first + k], 1, name, k + 1) end
        nextNames[#nextNames + 1] = name
      end
    end
    names = nextNames
  end
  return names[1]
end

-- The keyboard's MIDI volume stage (controller 7) when the graph offers its
-- modules; returns the module to take the sum from next.
local function addMidiVolume(g, source)
  local ok = pcall(function()
    g.add('midi_in', 'midi_raw_input')
    g.add('midi_volume', 'mono_gain_volume_cc7')
    g.setInternalValue('midi_volume', 'Active', 1)
  end)
  if not ok or not g.hasModule('midi_volume') or not g.hasModule('midi_in') then return source end
  g.connect(source, 1, 'midi_volume', 1)
  g.connect('midi_in', 1, 'midi_volume', 2)
  return 'midi_volume'
end

function M.createLuaSynth(g)
  local voices = params.keyboardCapacity
  local bend = params.list[params.byKey.bend_range].default / 12

  -- Words after rate and block: pitch-bend range (octaves), MIDI channel
  -- (0: the synth's), voices.
  g.add('keyboard', 'velmora_zb_polyvkey', string.format('%.6f 0 %d', bend, voices))

  g.setPolyphony(voices)
  g.beginPolyTimeSaver()
  g.addPoly('tine', 'electric_piano_xj3_tine')
  g.addPoly('reed', 'electric_piano_xj3_reed')
  g.addPoly('voice', 'mixer_with_gain_2')
  g.endPolyTimeSaver()
  g.setPolyTimeSaverDelay(M.voiceSleepDelay)
  g.setPolyTimeSaverThreshold(M.voiceSleepThreshold)
  g.attachPolyTimeSaver('keyboard')
  g.polyTimeSaverCheck('voice', 1)

  -- Keyboard outputs per voice: gate, pitch, velocity.
  for port = 1, 3 do
    g.connectMonoToPoly('keyboard', port, 3, 'tine', port)
    g.connectMonoToPoly('keyboard', port, 3, 'reed', port)
  end
  g.connect('tine', 1, 'voice', 1)
  g.connect('reed', 1, 'voice', 2)
  g.setInternalValue('voice', 'Gain2', M.reedLevel)

  local names = {}
  for i = 1, voices do names[i] = voiceName('voice', i) end
  local sum = addMidiVolume(g, sumTree(g, names))

  g.add('volume', 'mono_gain')
  g.connect(sum, 1, 'volume', 1)
  g.add('out', 'stereo_audio_out')
  g.connect('volume', 1, 'out', 1)
  g.connect('volume', 1, 'out', 2)
end

return M
