#pragma once

class TLogger;
class TPelmoraTable;
class TPelmoraTraceList;

// The receiving side of one channel as the pages show it: its log, its trace list and its
// receive table (each nullptr where the channel has none), and whether it is open. The
// channel session is one; an adapter kind without a session hands out a view over its own
// objects. The objects belong to the channel; a page borrows them until it is bound to
// another channel or to none.
class IReceiveChannel {
public:
    virtual ~IReceiveChannel() = default;
    virtual TLogger* ChannelLog() = 0;
    virtual TPelmoraTraceList* ChannelTrace() = 0;
    virtual TPelmoraTable* ChannelTable() = 0;
    virtual bool ChannelOpen() const = 0;
};

// A page that shows the receiving side of one channel: the window binds each to the channel
// shown (nullptr: to none, before that channel goes).
class IReceivePage {
public:
    virtual ~IReceivePage() = default;
    virtual void Bind(IReceiveChannel* channel) = 0;
};
