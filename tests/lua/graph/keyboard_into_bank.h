#pragma once
// The instrument's keyboard wired into a voice bank as its graph wires them
// (port p into port p, both attached to the poly time savers, the voices
// sleeping 10 ms after they fall below -60 dB), the tines playing, the
// bank's sums into a sink: the graph script for `voices` voices.
#include <string>

namespace graphtest {

inline std::string KeyboardIntoBankScript(int voices) {
    return "local voices = " + std::to_string(voices) + "\n" + R"(return function(g)
  g.add('keyboard', 'velmora_zb_polyvkey', '0.1666667 0 ' .. voices)
  g.add('bank', 'electric_piano_xj3_voice_bank', tostring(voices))
  for port = 1, 3 * voices do g.connect('keyboard', port, 'bank', port) end
  g.setPolyTimeSaverDelay(0.01)
  g.setPolyTimeSaverThreshold(0.001)
  g.attachPolyTimeSaver('keyboard')
  g.attachPolyTimeSaver('bank')
  g.setInternalValue('bank', 'model', 0)
  g.add('out', 'test_sink')
  g.connect('bank', 1, 'out', 1)
  g.connect('bank', 2, 'out', 2)
end)";
}

}  // namespace graphtest
