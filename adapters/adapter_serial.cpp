#include "adapters/adapter_serial.h"

#include "engine/pelmora_manager.h"
#include "engine/port_failure_text.h"
#include "platform/ini_file.h"

#include <string>

void CAdapterSerial::LoadAdapterSettings(platform::IniFile& ini, const std::string& section) {
    PortName = ini.ReadString(section, "Port", "");
}

void CAdapterSerial::SaveAdapterSettings(platform::IniFile& ini, const std::string& section) {
    ini.WriteString(section, "Port", PortName);
}

CAdapterPelmora::CAdapterPelmora() : Engine(std::make_unique<TPelmoraManager>()) {}

CAdapterPelmora::~CAdapterPelmora() {
    Engine->Stop();
    Engine->ClosePort();
    // The transmit list saves itself as the engine goes, unless the window saved it first.
}

std::string CAdapterPelmora::GetName() {
    return "Pelmora";
}

std::unique_ptr<CAdapterCustom> CAdapterPelmora::Create() {
    return std::make_unique<CAdapterPelmora>();
}

TAdapterKind CAdapterPelmora::Kind() {
    return TAdapterKind{&GetName, &Create};
}

TCanSendList* CAdapterPelmora::GetSendList(int32_t) {
    return &Engine->SendList();
}
TLogger* CAdapterPelmora::GetLogger(int32_t) {
    return &Engine->Logger();
}
TCanSettings* CAdapterPelmora::GetSettings(int32_t) {
    return &Engine->Settings();
}
TPelmoraTraceList* CAdapterPelmora::GetTraceList(int32_t) {
    return &Engine->TraceList();
}
TPelmoraTable* CAdapterPelmora::GetTable(int32_t) {
    return &Engine->Table();
}
TPelmoraTable* CAdapterPelmora::GetFrameTable(int32_t) {
    return &Engine->Table();
}

TPelmoraManager* CAdapterPelmora::GetEngine(int32_t) {
    return Engine.get();
}

bool CAdapterPelmora::OpenChannel(int32_t) {
    if (!Engine->OpenPort(PortName)) {
        LastError = PortFailureText(Engine->LastError(), PortName);
        return false;
    }
    if (Engine->Start())
        return true;
    LastError = "Adapter initialization failed";
    Engine->Stop();
    Engine->ClosePort();
    return false;
}

void CAdapterPelmora::CloseChannel(int32_t) {
    Engine->Stop();
    Engine->ClosePort();
}

bool CAdapterPelmora::IsChannelOpen(int32_t) const {
    return Engine->IsPortOpen();
}

bool CAdapterPelmora::IsChannelLost(int32_t, std::string& message) const {
    if (!Engine->IsPortOpen())
        return false;
    const TLinkStateSnapshot state = Engine->LinkState();
    if (!state.Lost)
        return false;
    message = AdapterGoneText(PortName, state.LostError);
    return true;
}
