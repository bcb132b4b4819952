#pragma once

#include "core/can_frame.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// The parties that take a channel's frames as they are traced: a recorder, the signal view,
// a gateway. Each listener added has a handle to withdraw it with; Set replaces the one
// listener of a single user (a tool with one taker). Listeners are changed only while no
// thread calls them (the channel not started), so calling them takes no lock.
class TFrameListeners {
public:
    using Handler = std::function<void(const TCanFrame&)>;
    using Handle = uint32_t;

    Handle Add(Handler handler) {
        const Handle handle = ++LastHandle;
        Listeners.emplace_back(handle, std::move(handler));
        return handle;
    }

    void Remove(Handle handle) {
        std::erase_if(Listeners, [handle](const auto& entry) { return entry.first == handle; });
    }

    // Replaces what the previous Set installed; nullptr only withdraws it.
    void Set(Handler handler) {
        if (SetHandle != 0)
            Remove(SetHandle);
        SetHandle = handler ? Add(std::move(handler)) : 0;
    }

    void operator()(const TCanFrame& frame) const {
        for (const auto& entry : Listeners)
            entry.second(frame);
    }

    bool Empty() const { return Listeners.empty(); }

private:
    std::vector<std::pair<Handle, Handler>> Listeners;
    Handle LastHandle = 0;
    Handle SetHandle = 0;
};
