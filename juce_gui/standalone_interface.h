#pragma once
// The process-wide record through which a standalone program offers itself
// to the editor: its audio and MIDI setup panel, extra Lua modules, and the
// height of its bar below the editor. In the plug-in nothing registers and
// the record stays empty.
#include <lua.hpp>

#include <cstdint>

namespace qvn {

struct StandaloneInterface {
    class Standalone {
    public:
        // Opens the audio and MIDI setup panel and returns once it is closed.
        // caller: the script state whose call opens it (the call gives up
        // the state's lock while the panel is open), or null.
        virtual void showSetupMenu(lua_State* caller) = 0;
        // Installs the `standaloneInterface` module into L.
        virtual void declareExtraLua(lua_State* L) = 0;

    protected:
        ~Standalone() = default;
    };

    Standalone* instance = nullptr;
    // Whether the standalone window shows a bar with a Setup button and the
    // processing load below the editor.
    bool showBottomBar = false;
    // Whether the setup panel offers the MIDI channel filter.
    bool showMidiChannel = false;
    // 25 while the standalone window shows its bar, else 0.
    int32_t bottomBarHeight = 0;

    static StandaloneInterface& Get() {
        static StandaloneInterface record;
        return record;
    }
};

}  // namespace qvn
