/*
 * Start launches a worker that sleeps on a condition variable and runs one tick per timeout, fed
 * by the counter that Request raises. Stop sets the flag under the mutex, wakes the worker, joins
 * it and only then clears the controller.
 */
#include "product_common/nks.h"

#include <chrono>

#include "lua/lua_state.h"
#include "product_common/synth_controller.h"

void NKSTimer::Start(QvnSynthController* controller) {
    if (!controller || Running()) return;
    controller_.store(controller);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stop_ = false;
    }
    thread_ = std::thread([this] {
        std::unique_lock<std::mutex> hold(mutex_);
        while (!stop_) {
            if (wake_.wait_for(hold, std::chrono::milliseconds(kPeriodMs), [this] { return stop_; })) break;
            // Dropped while the script runs, so Stop can set the flag meanwhile; the loop tests it
            // after relocking and ends without another wait.
            hold.unlock();
            RunMainThreadCallback();
            hold.lock();
        }
    });
}

void NKSTimer::Stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    controller_.store(nullptr);
}

void NKSTimer::RunMainThreadCallback() {
    QvnSynthController* controller = controller_.load();
    if (!controller) return;
    // Taking the whole count in one step: two ticks racing never both call.
    if (pending_.exchange(0) <= 0) return;
    ScopedMutexLock hold(controller->ControllerMutex());
    if (lua_State* L = controller->GetLuaState()) {
        const int top = lua_gettop(L);
        CallLuaFunction(L, "nksMainThreadCallback", "callbacks", 0);
        lua_settop(L, top);
    }
}
