/*
 * Joins opening, checking, closing and loss reporting of one channel into calls on a single engine
 * that the session owns. Open takes two steps, the port and then the engine's start, and a failure
 * in either leaves its text and its step in two members. CheckPort stops after the first step.
 */
#include "session/channel_session.h"

#include "session/opening_texts.h"

std::unique_ptr<TChannelSession> TChannelSession::Create(std::string_view protocol,
                                                         const std::string& sendListName,
                                                         bool persistentSendList) {
    std::unique_ptr<TLinkProtocol> link = MakeLinkProtocol(protocol);
    if (!link)
        return nullptr;
    return std::make_unique<TChannelSession>(
        std::make_unique<TPelmoraManager>(std::move(link), sendListName, persistentSendList));
}

// engine must not be null: the destructor already calls through it.
TChannelSession::TChannelSession(std::unique_ptr<TPelmoraManager> engine)
    : Engine(std::move(engine)) {}

TChannelSession::~TChannelSession() {
    Engine->Stop();
    Engine->ClosePort();
}

bool TChannelSession::Open() {
    if (!Engine->OpenPort(PortName, LineRate)) {
        FLastError = PortFailureText(Engine->LastError(), PortName);
        FFailedStep = TOpenStep::Port;
        return false;
    }
    if (Engine->Start())
        return true;
    // The port is open by now, so a failed start has to stop and close it here.
    FLastError = InitializationFailureText(Engine->OpeningFailure());
    FFailedStep = TOpenStep::Opening;
    Engine->Stop();
    Engine->ClosePort();
    return false;
}

bool TChannelSession::CheckPort() {
    if (!Engine->OpenPort(PortName, LineRate)) {
        FLastError = PortFailureText(Engine->LastError(), PortName);
        FFailedStep = TOpenStep::Port;
        return false;
    }
    Engine->ClosePort();
    return true;
}

void TChannelSession::Close() {
    Engine->Stop();
    Engine->ClosePort();
}

bool TChannelSession::IsLost(std::string& message) const {
    // A closed port is not reported as lost, and message stays untouched.
    if (!Engine->IsPortOpen())
        return false;
    const TLinkStateSnapshot state = Engine->LinkState();
    if (!state.Lost)
        return false;
    message = AdapterGoneText(PortName, state.LostError);
    return true;
}
