-- A small instrument: each voice strikes a mallet on a string that the
-- keyboard tunes; the voices are summed, brought to a level with headroom,
-- freed of DC and sent to both outputs. Put it in an installation's Data
-- folder as synth/velmora_xj3_graph.lua (docs/scripting.md says how).
local M = {}

local VOICES = 8

function M.createLuaSynth(g)
  -- The keyboard's words: pitch-bend range (octaves), MIDI channel (0: any),
  -- voices. Per voice it has three outputs: gate, pitch, velocity.
  g.add('keys', 'polyvkey', '0.166667 0 ' .. VOICES)
  g.setPolyphony(VOICES)

  -- One mallet and one string per voice. The string's words: length (m),
  -- frequency at pitch 0 (middle C, Hz), decay (smaller rings longer),
  -- inharmonicity, modes, excitation and listening points (m).
  g.addPoly('mallet', 'mallet')
  g.addPoly('string', 'string', '1 261.62 1 0 11 0.2 0.2')
  g.connectMonoToPoly('keys', 1, 3, 'mallet', 1)  -- gate: strikes the mallet
  g.connectMonoToPoly('keys', 1, 3, 'string', 1)  -- gate: lifts the damper while the key is down
  g.connectMonoToPoly('keys', 2, 3, 'string', 3)  -- pitch: tunes the string
  g.connect('mallet', 1, 'string', 2)             -- voice by voice: the mallet's force excites the string

  -- The voices summed, then one level for both sides. Notes struck together
  -- add up at the strike: the level leaves room for that.
  g.add('mix', 'polymixer', tostring(VOICES))
  g.connectPolyToMono('string', 1, 'mix', 1, 1)
  g.add('level', 'stereo_gain')
  g.connect('mix', 1, 'level', 1)
  g.connect('mix', 1, 'level', 2)
  g.setInternalValue('level', 'Gain', 0.03)

  -- A high-pass at 5 Hz on both sides keeps DC out; then the output.
  g.add('dc_block', 'stereo_highpass1', '5')
  g.connect('level', 1, 'dc_block', 1)
  g.connect('level', 2, 'dc_block', 2)
  g.add('out', 'stereo_audio_out')
  g.connect('dc_block', 1, 'out', 1)
  g.connect('dc_block', 2, 'out', 2)
end

return M
