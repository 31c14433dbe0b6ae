-- The controller's script: describes the host parameters, writes and reads
-- the plug-in state, and answers the editor's messages.
--
-- State text (version 1; 2 when it holds MIDI links; 3 when it names the
-- preset the sound was loaded from):
--   velmora_xj3_state 1
--   preset <name>                      the preset's name, when there is one
--   <parameter key> <plain value>      one line per parameter
--   midi_link <parameter key> <CC>     one line per learned controller
--   graph <byte count>
--   <the graph's own state text, exactly that many bytes>
-- A text that is not this, names an unknown parameter, holds a value outside
-- its range, or has a graph part of the wrong length, of another graph or
-- with unbalanced braces is refused whole: the instrument keeps its
-- previous state. Parameters a text does not name take their defaults; a
-- text without MIDI links clears those learned before, one without a
-- preset name shows no name ("Default"). Each text is written with the
-- lowest version that holds what it has: one with neither links nor a name
-- is version 1, as before links existed, so older builds read it;
-- the newer versions are refused plainly by the builds before them.

local params = require 'velmora_xj3_params'
local appInfo = require 'app_info'
local userFiles = require 'user_files'

local M = {}

M.stateFormat = 'velmora_xj3_state'
M.stateVersion = 3
-- The longest preset name a state keeps (the browser's names are shorter).
M.maxPresetNameBytes = 128
-- Far above any real state; a longer text is not parsed at all.
M.maxStateBytes = 8 * 1024 * 1024

callbacks = callbacks or {}

-- The graph's state text as last read while the synth could be touched.
local graphSnapshot = ''
local meterSubscribers = false
local lastMeters = { -1, -1 }

-- Slots of the shared float table the engine fills.
local SLOT_LEVEL_LEFT, SLOT_LEVEL_RIGHT = 129, 130

local function graphController()
  return rawget(_G, 'oldSchoolSynthController')
end

-- The graph part leaves out the module values the host parameters set
-- (params.drivenModuleValues): the parameter part holds them, and the graph
-- is read only where it may be touched, so while blocks run its text holds
-- the values of the last safe section. With them in it, a state saved after
-- a knob moved, loaded and saved again would change its text. Texts that
-- hold them (older builds wrote them) still load: the parameters are
-- applied after the graph part and win.
local drivenValues = params.drivenModuleValues()

-- A graph text without the lines of driven values: a body line of a key
-- and a value goes when the key is driven in the module whose block holds
-- it. A block opens with its header line (type key, instance name, version)
-- and a "{" line, and ends with a "}" line. Each line is read with one
-- match (its first word, its second, the rest): every state load and save
-- runs this over the whole graph text.
function M.withoutDrivenValues(graph)
  local kept, blocks = {}, {}
  local name
  for line in graph:gmatch('[^\n]*\n?') do
    if line == '' then break end
    local word, second, rest = line:match('^%s*(%S*)%s*(%S*)(.*)')
    if word == '{' then
      blocks[#blocks + 1] = name or ''
    elseif word == '}' then
      blocks[#blocks] = nil
    end
    -- A key and a value, nothing after them.
    local values = drivenValues[blocks[#blocks]]
    if not (values and second ~= '' and values[word] and not rest:find('%S')) then kept[#kept + 1] = line end
    name = second ~= '' and second or nil
  end
  return table.concat(kept)
end

-- Takes the graph's state text; true when it did. saveInternalPreset reads
-- the graph only where no block can be rendering it (not running, or
-- inside a safe context); while blocks run it gives the text it read last
-- there.
local function refreshGraphSnapshot()
  local g = graphController()
  if not g then return false end
  local text = g.saveInternalPreset()
  if type(text) ~= 'string' then return false end
  graphSnapshot = M.withoutDrivenValues(text)
  return true
end

-- ---- MIDI learn ------------------------------------------------------------------
-- A knob can follow a MIDI controller (CC): the engine's MIDI link map binds
-- the controller to the knob's host parameter, and the audio thread applies
-- it to every control change as the host's automation would be. The curve
-- runs the controller's 0..127 along the knob's whole travel. Links answer
-- the controller on any channel, as the instrument plays on any channel.
--
-- Learning: the editor arms it for one parameter; the idle tick watches the
-- last value of each CC (shared slots 0-127) and binds the first controller
-- that moves. One controller drives one knob and a knob follows one
-- controller: learning again moves the link. Controllers the instrument
-- answers itself, and those that are not knobs, are passed over while
-- learning (the editor says so).

M.notLearnable = {
  [0] = 'bank select', [32] = 'bank select', [7] = 'the instrument\'s volume', [64] = 'the sustain pedal',
}
for cc = 120, 127 do M.notLearnable[cc] = 'a channel mode message' end

-- [parameter index] = CC number.
M.midiLinks = {}
-- While armed: { index = parameter, seen = { [cc] = slot value at arming } }.
M.learning = nil
-- The last controller passed over while learning, and why; nil otherwise.
M.learnNotice = nil
-- Grows with every change above: the editor redraws when it moves.
M.learnGeneration = 0

local function learnChanged()
  M.learnGeneration = M.learnGeneration + 1
end

local function linkMap()
  local s = rawget(_G, 'synth')
  if not (s and s.enableMIDILinks) then return nil end
  if not s.midiMapController then s.enableMIDILinks() end
  return s.midiMapController
end

-- Links marked removed are freed only where no block can be walking them.
local function compactLinks()
  local s = rawget(_G, 'synth')
  if s and s.midiMapController and s.isInSafeContext() then s.midiMapController:Compact() end
end

-- The parameter's plain value for each controller value 0..127.
function M.linkCurve(i)
  local curve = {}
  for k = 0, 127 do curve[k + 1] = params.legal(i, params.toPlain(i, k / 127)) end
  return curve
end

local function learnableParameter(i)
  return type(i) == 'number' and params.list[i] ~= nil
end

-- A controller number a knob can follow: 0..127, not one the instrument answers itself.
local function learnableController(cc)
  return type(cc) == 'number' and cc == math.floor(cc) and cc >= 0 and cc <= 127 and not M.notLearnable[cc]
end

-- Binds the controller to the parameter; false when either is not one.
function M.link(i, cc)
  if not (learnableParameter(i) and learnableController(cc)) then return false end
  local map = linkMap()
  if not map then return false end
  for j, other in pairs(M.midiLinks) do
    if other == cc and j ~= i then
      map:RemoveByParameter(j)
      M.midiLinks[j] = nil
    end
  end
  if M.midiLinks[i] then map:RemoveByParameter(i) end
  map:Add(cc, nil, i, M.linkCurve(i))
  M.midiLinks[i] = cc
  compactLinks()
  learnChanged()
  return true
end

function M.forget(i)
  if not (learnableParameter(i) and M.midiLinks[i]) then return false end
  local map = linkMap()
  if map then map:RemoveByParameter(i) end
  M.midiLinks[i] = nil
  compactLinks()
  learnChanged()
  return true
end

-- Replaces every link by those given ([parameter] = CC).
function M.setLinks(links)
  local map = (next(links) or next(M.midiLinks)) and linkMap()
  if map then map:RemoveAll() end
  M.midiLinks = {}
  if map then
    for i, cc in pairs(links) do
      map:Add(cc, nil, i, M.linkCurve(i))
      M.midiLinks[i] = cc
    end
  end
  compactLinks()
  learnChanged()
end

function M.startLearning(i)
  if not learnableParameter(i) then return false end
  local s = rawget(_G, 'synth')
  local seen = {}
  for cc = 0, 127 do seen[cc] = s.getDSPAtomicSlot(cc) end
  M.learning = { index = i, seen = seen }
  M.learnNotice = nil
  learnChanged()
  return true
end

function M.stopLearning()
  if not M.learning then return end
  M.learning = nil
  M.learnNotice = nil
  learnChanged()
end

-- Arms learning for the parameter; cancels it when armed for it already.
function M.toggleLearning(i)
  if M.learning and M.learning.index == i then M.stopLearning() else M.startLearning(i) end
end

-- The idle tick's part: the first controller that moved since arming (the
-- lowest number, so a 14-bit pair binds its coarse half) is bound.
function M.watchLearning()
  local l = M.learning
  if not l then return false end
  for cc = 0, 127 do
    local v = synth.getDSPAtomicSlot(cc)
    if v ~= l.seen[cc] then
      l.seen[cc] = v
      if M.notLearnable[cc] then
        M.learnNotice = string.format('CC %d is %s: it cannot drive a knob. Move another controller.', cc,
          M.notLearnable[cc])
        learnChanged()
      else
        M.learning = nil
        M.learnNotice = nil
        return M.link(l.index, cc)
      end
    end
  end
  return false
end

-- ---- the preset's name ------------------------------------------------------------
-- The name of the preset the sound was loaded from or saved as (the editor's
-- header shows it); nil for none (the header says "Default"). It is part of
-- the state, so a project or the standalone program's next start names it.
M.presetName = nil

-- A name a state can keep: text on one line, not too long.
local function keepableName(name)
  return type(name) == 'string' and #name > 0 and #name <= M.maxPresetNameBytes and not name:find('[%c]')
end

function M.setPresetName(name)
  M.presetName = keepableName(name) and name or nil
  learnChanged()  -- the editor redraws
end

-- The state text with the given graph part; the MIDI links and the preset's
-- name with it when asked (the setup's and the project's, not the sound's:
-- presets leave them out, and a preset's name is its file's).
local function stateTextWith(graph, withLinks)
  local links = withLinks and next(M.midiLinks) ~= nil
  local name = withLinks and M.presetName or nil
  local lines = { M.stateFormat .. ' ' .. (name and 3 or links and 2 or 1) }
  if name then lines[#lines + 1] = 'preset ' .. name end
  for i, p in ipairs(params.list) do
    local v = params.legal(i, synth.getParameter(i) or p.default) or p.default
    lines[#lines + 1] = p.key .. ' ' .. string.format('%.9g', v)
  end
  if links then
    for i, p in ipairs(params.list) do
      if M.midiLinks[i] then lines[#lines + 1] = 'midi_link ' .. p.key .. ' ' .. M.midiLinks[i] end
    end
  end
  lines[#lines + 1] = 'graph ' .. #graph
  return table.concat(lines, '\n') .. '\n' .. graph
end

function M.stateText()
  refreshGraphSnapshot()
  return stateTextWith(graphSnapshot, true)
end

-- ---- presets ---------------------------------------------------------------------
-- A preset is the sound: a state text whose graph part is empty, so it holds
-- the parameters only (the MIDI links this script keeps belong to the setup,
-- not the sound: a preset neither holds nor changes them, and the graph's
-- own state stays too). Loading one moves the parameters as the host's
-- automation does, from the next block on, through the same smoothing and
-- switch fades: no safe section, no gap and no click under held notes. A
-- full state text loads as a preset too; its graph part and its MIDI links
-- are not read.

function M.presetText()
  return stateTextWith('')
end

-- True, or false and the reason when the text is no state text of this
-- instrument (the sound stays as it was). `editor`: the editor's controller
-- library when the editor loads the preset: the host then hears each
-- parameter that moves as an edit of the interface (begin, the value,
-- end), as it hears the knobs, and keeps the values with its project.
function M.loadPreset(text, editor)
  local state, reason = M.parseState(text)
  if not state then return false, reason end
  for i = 1, params.count do
    local v = state.values[i]
    if synth.getParameter(i) ~= v then
      if editor then
        editor.beginParameterChange(i)
        editor.setParameter(i, v)
        editor.endParameterChange(i)
      end
      -- The exact value, as the preset gives it (the host's is its step).
      synth.setParameter(i, v)
    end
  end
  return true
end

-- True when the instrument sounds as the text says: each parameter at the
-- text's value, or within a host's rounding of it (a host that keeps its
-- own copy of the values sets it back over a reopened project's state, in
-- its own precision).
function M.soundIs(text)
  local state = M.parseState(text)
  if not state then return false end
  for i, p in ipairs(params.list) do
    local now = synth.getParameter(i)
    if type(now) ~= 'number' or math.abs(now - state.values[i]) > (p.max - p.min) * 1e-5 then return false end
  end
  return true
end

-- One "<key> <value>" line into values; the reason when it is not one.
local function readValue(values, line)
  local key, number = line:match('^([%w_]+) (%S+)$')
  if not key then return string.format('malformed line "%s"', line:sub(1, 60)) end
  local i = params.byKey[key]
  if not i then return string.format('unknown parameter "%s"', key:sub(1, 60)) end
  if values[i] ~= nil then return string.format('parameter "%s" is given twice', key) end
  local p = params.list[i]
  local v = tonumber(number)
  -- A value may sit a rounding step outside its range; more is damage.
  local slack = (p.max - p.min) * 1e-4
  if not v or v ~= v or v < p.min - slack or v > p.max + slack then
    return string.format('parameter "%s" has the value "%s", outside %g..%g', key, number:sub(1, 30), p.min, p.max)
  end
  values[i] = params.legal(i, v)
end

-- One "midi_link <key> <CC>" line into links; the reason when it is not one.
local function readLink(links, key, cc)
  local i = params.byKey[key]
  if not i then return string.format('a MIDI link names the unknown parameter "%s"', key:sub(1, 60)) end
  local n = tonumber(cc)
  if not learnableController(n) then
    return string.format('the MIDI link of "%s" names "%s", not a controller a knob can follow', key, cc:sub(1, 30))
  end
  if links[i] then return string.format('parameter "%s" has two MIDI links', key) end
  for _, other in pairs(links) do
    if other == n then return string.format('CC %d is linked to two parameters', n) end
  end
  links[i] = n
end

-- A version or byte count from here on is not one to print with %d (Lua
-- would print a wrapped-around number): such a number is "too large".
local tooLarge = 2 ^ 31

-- Parses a state text; returns {values, links, graph, presetName} or nil
-- and the reason.
function M.parseState(text)
  if type(text) ~= 'string' then return nil, 'the state is not text' end
  if #text > M.maxStateBytes then return nil, 'the state text is longer than ' .. M.maxStateBytes .. ' bytes' end
  -- The text ends at its first zero byte: a host may hand back more.
  text = text:match('^[^%z]*')
  local pos = 1
  local function nextLine()
    local finish = text:find('\n', pos, true)
    if not finish then return nil end
    local line = text:sub(pos, finish - 1)
    pos = finish + 1
    return line
  end

  local header = nextLine()
  local format, version = (header or ''):match('^(%S+) (%d+)$')
  if format ~= M.stateFormat then return nil, 'not a Velmora XJ-3 state text' end
  version = tonumber(version)
  if version >= tooLarge then
    return nil, string.format('the state version is too large (this instrument reads up to %d)', M.stateVersion)
  end
  if version < 1 or version > M.stateVersion then
    return nil, string.format('state version %d is not supported (this instrument reads up to %d)', version,
      M.stateVersion)
  end

  local values, links, presetName = {}, {}, nil
  while true do
    local line = nextLine()
    if not line then return nil, 'the state text ends before its graph part' end
    local count = line:match('^graph (%d+)$')
    if count then
      count = tonumber(count)
      if count >= tooLarge then
        return nil, string.format('the graph part\'s byte count is too large (it holds %d bytes)', #text - pos + 1)
      end
      if #text - pos + 1 ~= count then
        return nil, string.format('the graph part should hold %d bytes but holds %d', count, #text - pos + 1)
      end
      for i, p in ipairs(params.list) do
        if values[i] == nil then values[i] = p.default end
      end
      return { values = values, links = links, graph = text:sub(pos), presetName = presetName }
    end
    local problem
    local linkKey, cc = line:match('^midi_link ([%w_]+) (%S+)$')
    local name = line:match('^preset (.+)$')
    if linkKey then
      problem = readLink(links, linkKey, cc)
    elseif name then
      if presetName then problem = 'the preset is named twice'
      elseif not keepableName(name) then problem = 'the preset name is longer than ' .. M.maxPresetNameBytes .. ' bytes or holds control characters'
      else presetName = name end
    else
      problem = readValue(values, line)
    end
    if problem then return nil, problem end
  end
end

-- The graph part must be a graph text of this instrument: the same root
-- line as the graph's own text and balanced braces.
local function graphPartProblem(graph)
  if #graph == 0 then return nil end
  local own = graphSnapshot:match('^[^\n]*')
  if own and #own > 0 and graph:match('^[^\n]*') ~= own then return 'the graph part belongs to another graph' end
  local _, opened = graph:gsub('{', '')
  local _, closed = graph:gsub('}', '')
  if opened ~= closed then return 'the graph part is damaged' end
  return nil
end

function M.restore(text)
  local state, reason = M.parseState(text)
  if state then reason = graphPartProblem(state.graph) end
  if not state or reason then
    error('synth_controller: state refused, ' .. reason .. '; the previous state is kept', 0)
  end
  local g = graphController()
  -- The graph reads its part whole or not at all: a damaged part leaves the
  -- graph as it was, and the parameters are not touched either.
  if g and #state.graph > 0 and g.loadInternalPreset(state.graph) == false then
    error('synth_controller: state refused, the graph part is damaged; the previous state is kept', 0)
  end
  -- The parameters come last: they win over whatever the graph text held.
  for i = 1, params.count do synth.setParameter(i, state.values[i], true) end
  M.stopLearning()
  M.presetName = state.presetName
  M.setLinks(state.links)
  -- The graph as the load left it; the text's graph part where it cannot be read.
  if not refreshGraphSnapshot() and #state.graph > 0 then graphSnapshot = M.withoutDrivenValues(state.graph) end
end

-- ---- editor messages -------------------------------------------------------------
-- "meters on" / "meters off": output level messages "meters <left> <right>"
-- from the idle tick; "panic": every note and sound off; "reset": the
-- voices are reset in the next safe section; "record start" / "record stop":
-- the output recorder (below), answered with "record <state> <file name>";
-- "learn <parameter>": MIDI learn armed for that parameter (again: cancelled),
-- "learn cancel", "forget <parameter>": its MIDI link removed.

local function send(message)
  local channel = rawget(_G, 'qvnGUICommunicationInterface')
  if channel then channel.send(message) end
end

-- ---- recording -------------------------------------------------------------------
-- The graph's recorder module takes the instrument's output. It writes into
-- the user's recordings folder; the scripts only name the file. The module
-- itself keeps start and stop apart from the audio thread, so no safe
-- section (and no gap in the sound) is needed.

M.recorderModule = 'recorder'
-- Special request of the graph interface: text for a named module.
local TEXT_FOR_MODULE = 1002

-- state: 'idle', 'recording', 'saved', 'failed' or 'refused' (no audio ran: nothing
-- started; `reason` says why); file: the last file name.
M.recording = { state = 'idle', file = nil }

local function tellRecorder(text)
  local message = M.recorderModule .. '\n' .. text
  local ok, result = pcall(synth.specialRequest, TEXT_FOR_MODULE, message, #message)
  return ok and result == 1
end

-- A new file name for each take: the date and time, in characters every
-- file system accepts; a second take within the same second gets a number.
local lastStamp, takesInStamp = nil, 0
function M.recordingFileName()
  local stamp = appInfo.productName .. ' ' .. os.date('%Y-%m-%d %H-%M-%S')
  if stamp == lastStamp then
    takesInStamp = takesInStamp + 1
    return stamp .. ' (' .. takesInStamp .. ').aif'
  end
  lastStamp, takesInStamp = stamp, 1
  return stamp .. '.aif'
end

local function reportRecording()
  send('record ' .. M.recording.state .. ' ' .. (M.recording.file or ''))
end

-- The editor's take view (gui/recording_view.lua) follows the take's waveform
-- from its start: it is told when a take starts and ends, where an editor has
-- been opened in this state (its interface library is there).
local function tellTakeView(event)
  if not rawget(_G, 'platformGUI') then return end
  local ok, view = pcall(require, 'recording_view')
  if ok and type(view) == 'table' and view.takeEvent then
    local fine, problem = pcall(view.takeEvent, event, M.recording.file)
    if not fine then io.stderr:write('ERROR synth_controller: the take view: ', tostring(problem), '\n') end
  end
end

-- A take is made of the blocks the instrument renders: with no audio
-- running (no device in the standalone program, a host whose engine stands)
-- none would reach the recorder. An engine that cannot tell records as ever.
function M.audioRunning()
  local s = rawget(_G, 'synth')
  if not (s and s.isSynthRunning and s.timeElapsedSinceLastProcess) then return true end
  return s.isSynthRunning() and s.timeElapsedSinceLastProcess() < 1
end

function M.noAudioText()
  if rawget(_G, 'QVN_IS_STANDALONE') then
    return 'Nothing recorded: no audio is running. Choose an audio device in SETUP, then press REC again.'
  end
  return 'Nothing recorded: the host runs no audio through the instrument. Start its audio, then press REC again.'
end

function M.startRecording()
  if not M.audioRunning() then
    -- state 'refused': nothing was started; `reason` says why.
    M.recording = { state = 'refused', reason = M.noAudioText() }
    reportRecording()
    return false
  end
  local file = M.recordingFileName()
  if tellRecorder(file) then
    M.recording = { state = 'recording', file = file }
    tellTakeView('start')
  else
    M.recording = { state = 'failed', file = file }
  end
  reportRecording()
  return M.recording.state == 'recording'
end

function M.stopRecording()
  if M.recording.state ~= 'recording' then return false end
  -- The recorder answers "not taken" when the file could not be written.
  M.recording.state = tellRecorder('stop') and 'saved' or 'failed'
  tellTakeView(M.recording.state)
  reportRecording()
  return M.recording.state == 'saved'
end

local commands = {
  meters = function(argument)
    meterSubscribers = argument == 'on'
    lastMeters[1], lastMeters[2] = -1, -1
  end,
  panic = function()
    for channel = 0, 15 do
      synth.injectMIDI(0xB0 + channel, 64, 0, 0, 0xB0 + channel, 123, 0, 0, 0xB0 + channel, 120, 0, 0)
    end
  end,
  reset = function()
    synth.reset()
  end,
  learn = function(argument)
    if argument == 'cancel' then M.stopLearning()
    elseif tonumber(argument) then M.toggleLearning(tonumber(argument)) end
  end,
  forget = function(argument)
    M.forget(tonumber(argument))
  end,
  record = function(argument)
    if argument == 'start' then M.startRecording()
    elseif argument == 'stop' then M.stopRecording() end
  end,
}

function M.dispatch(message)
  if type(message) ~= 'string' then return end
  local command, argument = message:match('^(%S+)%s*(.*)$')
  local handler = command and commands[command]
  if handler then handler(argument) end
end

local function sendMeters()
  if not meterSubscribers then return end
  local left = synth.getDSPAtomicSlot(SLOT_LEVEL_LEFT)
  local right = synth.getDSPAtomicSlot(SLOT_LEVEL_RIGHT)
  if left == lastMeters[1] and right == lastMeters[2] then return end
  lastMeters[1], lastMeters[2] = left, right
  send(string.format('meters %.3f %.3f', left, right))
end

-- ---- the standalone program's sound across restarts ------------------------------
-- The standalone program has no host to keep the instrument's state: the
-- state text (as saveState gives it) is written to a file of the user's when
-- the program closes and read back when it starts. A file that cannot be
-- read is reported in the window and moved aside (a newer version may read
-- it), and the instrument starts with its default sound.

M.standaloneStateFileName = 'Standalone State.txt'

-- Beside the standalone program's settings, in the user's folder of the
-- product (user_files).
function M.standaloneStatePath()
  return userFiles.folder() .. '/Settings/' .. M.standaloneStateFileName
end

-- Texts for the standalone window, kept until its module is there to show
-- them (the window's module comes with the editor, after `initialize`).
local pendingNotices = {}

function M.deliverNotices()
  local window = rawget(_G, 'standaloneInterface')
  if #pendingNotices == 0 or type(window) ~= 'table' or not window.showMessage then return end
  for _, text in ipairs(pendingNotices) do pcall(window.showMessage, text) end
  pendingNotices = {}
end

function M.notify(text)
  io.stderr:write('ERROR synth_controller: ', text, '\n')
  pendingNotices[#pendingNotices + 1] = text
  M.deliverNotices()
end

function M.restoreStandaloneState()
  local path = M.standaloneStatePath()
  local text, problem = userFiles.readTextFile(path)
  if not text and not problem then return false end
  if text then
    local ok, err = pcall(M.restore, text)
    if ok then return true end
    err = tostring(err)
    problem = err:match('state refused, (.-); the previous state is kept') or err
  end
  local aside = path .. '.unreadable'
  os.remove(aside)
  local moved = os.rename(path, aside)
  M.notify('The sound saved when ' .. appInfo.productName .. ' last closed could not be loaded (' .. problem ..
    '): it starts with the default sound.' ..
    (moved and ' The file is kept as "' .. M.standaloneStateFileName .. '.unreadable".' or ''))
  return false
end

function M.saveStandaloneState()
  local path = M.standaloneStatePath()
  local ok, problem = userFiles.writeTextFile(path, M.stateText())
  if not ok then
    io.stderr:write('ERROR synth_controller: the sound could not be kept for the next start (', problem, ')\n')
  end
  return ok
end

-- ---- NKS -------------------------------------------------------------------------

local function nksNoteInfo()
  local names = { 'C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B' }
  local info = {}
  for note = 0, 127 do
    local playable = note >= 21 and note <= 108  -- the 88 keys of the instrument
    info[note + 1] = {
      playable and 'Default' or 'Inactive',
      'Default',
      names[note % 12 + 1] .. tostring(math.floor(note / 12) - 1),
    }
  end
  return info
end

-- ---- callbacks -------------------------------------------------------------------

function callbacks.initialize()
  -- Overloads round off instead of clipping hard; below -3 dBFS nothing changes.
  synth.setSoftClipping(true)
  refreshGraphSnapshot()
  if rawget(_G, 'QVN_IS_STANDALONE') then M.restoreStandaloneState() end
end

function callbacks.idle()
  sendMeters()
  M.watchLearning()
  if #pendingNotices > 0 then M.deliverNotices() end
end

function callbacks.safe()
  refreshGraphSnapshot()
  compactLinks()
end

function callbacks.saveState()
  return M.stateText()
end

function callbacks.restoreState(text)
  M.restore(text)
end

function callbacks.samplingRateChanged()
  refreshGraphSnapshot()
  -- The graph was rebuilt for the new rate and its recorder with it: the
  -- take under way is gone, which the editor must not show as recording.
  if M.recording.state == 'recording' then
    M.recording.state = 'failed'
    reportRecording()
  end
end

function callbacks.instanceWillClose()
  meterSubscribers = false
  -- A take under way is saved, not lost with the instance.
  M.stopRecording()
  if rawget(_G, 'QVN_IS_STANDALONE') then M.saveStandaloneState() end
end

function callbacks.dispatchGUIMessage(message)
  M.dispatch(message)
end

function callbacks.enableNKS()
  host.requestNKSMainThreadCallback()
end

function callbacks.nksMainThreadCallback()
  if host.supportsNKS() then host.setNKSNoteInfo(nksNoteInfo()) end
end

-- Called with the synth side's controller, and with the editor's when it
-- opens: both describe the same parameters.
function callbacks.initMultiParameterController(controller)
  if not controller then return end
  for i = 1, params.count do controller:SetParameterInfo(i, params.hostDescription(i)) end
end

-- A value typed for host parameter i (from 1) in a host's own parameter
-- field, read as the editor's value field reads it: the host's 0..1 value
-- that holds it, or nil and the reason. Nothing where the parameter list
-- cannot read it: the engine then searches the parameter's display.
function callbacks.valueForText(i, text)
  return params.positionOfTyped(i, text)
end

function callbacks.getInitialWindowSize()
  return appInfo.defaultViewWidth, appInfo.defaultViewHeight
end

-- The zoom the user chose last in the editor (its settings file), else the
-- product's default.
function callbacks.getScaleFactor()
  local default = appInfo.defaultScaleFactor or 1
  local ok, settings = pcall(require, 'editor_settings')
  if ok and type(settings) == 'table' then
    local read, zoom = pcall(settings.zoom, default)
    if read then return zoom end
  end
  return default
end

return M
