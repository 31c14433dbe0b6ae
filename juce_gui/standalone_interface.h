#pragma once
// The process-wide record through which a standalone program offers itself
// to the editor: its audio and MIDI setup panel, extra Lua modules, and the
// height of its bar above the editor. In the plug-in nothing registers and
// the record stays empty.
#include <lua.hpp>

namespace qvn {

struct StandaloneInterface {
    class Standalone {
    public:
        virtual ~Standalone() = default;
        virtual void showAudioAndMidiSetup() = 0;
        // Installs the `standaloneInterface` module into L.
        virtual void declareExtraLua(lua_State* L) = 0;
    };

    Standalone* instance = nullptr;
    // 25 while the standalone window shows its bar, else 0.
    int barHeight = 0;

    static StandaloneInterface& Get() {
        static StandaloneInterface record;
        return record;
    }
};

}  // namespace qvn
