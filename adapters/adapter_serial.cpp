/*
 * Puts one channel session behind the adapter interface: the getters hand out the session's own
 * objects, and opening, closing and state queries are forwarded to it. The port name is the
 * exception; it lives in the adapter and reaches the session at each opening. The two kinds at the
 * end differ in the session they build, and slcan adds a serial rate to the stored keys.
 */
#include "adapters/adapter_serial.h"

#include "platform/ini_file.h"
#include "session/channel_session.h"

#include <string>

// `session` must not be null: the methods and the destructor use it without a check.
CAdapterSerial::CAdapterSerial(std::unique_ptr<TChannelSession> session)
    : FSession(std::move(session)) {}

CAdapterSerial::~CAdapterSerial() {
    // Closed while the session is still whole. The derived part of the adapter is already
    // destroyed here, so nothing in this body can rely on a kind's overrides.
    FSession->Close();
    // The transmit list saves itself as the engine goes, unless the window saved it first.
}

TPelmoraManager& CAdapterSerial::Manager() {
    return FSession->Manager();
}

TCanSendList* CAdapterSerial::GetSendList(int32_t) {
    return &FSession->SendList();
}
TLogger* CAdapterSerial::GetLogger(int32_t) {
    return &FSession->Logger();
}
// Points into the session, so the base class's LoadSettings writes the rate and mode straight into
// what the session holds.
TCanSettings* CAdapterSerial::GetSettings(int32_t) {
    return &FSession->Settings();
}
TPelmoraTraceList* CAdapterSerial::GetTraceList(int32_t) {
    return &FSession->TraceList();
}
TPelmoraTable* CAdapterSerial::GetTable(int32_t) {
    return &FSession->Table();
}
TPelmoraTable* CAdapterSerial::GetFrameTable(int32_t) {
    return &FSession->Table();
}
TChannelSession* CAdapterSerial::GetSession(int32_t) {
    return FSession.get();
}

void CAdapterSerial::LoadAdapterSettings(platform::IniFile& ini, const std::string& section) {
    PortName = ini.ReadString(section, "Port", "");
}

void CAdapterSerial::SaveAdapterSettings(platform::IniFile& ini, const std::string& section) {
    ini.WriteString(section, "Port", PortName);
}

bool CAdapterSerial::OpenChannel(int32_t) {
    // Copied at each opening, so a name loaded or edited while the channel is open takes effect at
    // the next OpenChannel.
    FSession->PortName = PortName;
    if (FSession->Open())
        return true;
    LastError = FSession->LastError();
    return false;
}

void CAdapterSerial::CloseChannel(int32_t) {
    FSession->Close();
}

bool CAdapterSerial::IsChannelOpen(int32_t) const {
    return FSession->IsOpen();
}

bool CAdapterSerial::IsChannelLost(int32_t, std::string& message) const {
    return FSession->IsLost(message);
}

void CAdapterSerial::GetRateList(std::vector<int32_t>& list) const {
    list = FSession->RateList();
}

// Pelmora -------------------------------------------------------------------------------

CAdapterPelmora::CAdapterPelmora()
    : CAdapterSerial(std::make_unique<TChannelSession>(std::make_unique<TPelmoraManager>())) {}

std::string CAdapterPelmora::GetName() {
    return "Pelmora";
}

std::unique_ptr<CAdapterCustom> CAdapterPelmora::Create() {
    return std::make_unique<CAdapterPelmora>();
}

// Static member functions convert to the plain function pointers of TAdapterKind, so the factory
// can name and create the kind before any adapter exists.
TAdapterKind CAdapterPelmora::Kind() {
    return TAdapterKind{&GetName, &Create};
}

// slcan ---------------------------------------------------------------------------------

CAdapterSlcan::CAdapterSlcan() : CAdapterSerial(TChannelSession::Create("slcan", "slcan", true)) {}

std::string CAdapterSlcan::GetName() {
    return "slcan";
}

std::unique_ptr<CAdapterCustom> CAdapterSlcan::Create() {
    return std::make_unique<CAdapterSlcan>();
}

TAdapterKind CAdapterSlcan::Kind() {
    return TAdapterKind{&GetName, &Create};
}

uint32_t CAdapterSlcan::SerialRate() const {
    return Session().LineRate;
}

// The rate is kept in the session alone; there is no second copy in the adapter to keep in step.
void CAdapterSlcan::SetSerialRate(uint32_t rate) {
    Session().LineRate = rate;
}

void CAdapterSlcan::LoadAdapterSettings(platform::IniFile& ini, const std::string& section) {
    // The base reads the port name; leaving this call out would lose the "Port" key for this kind.
    CAdapterSerial::LoadAdapterSettings(ini, section);
    const int rate = ini.ReadInteger(section, "SerialRate",
                                     static_cast<int>(platform::SerialPort::DefaultBaudRate));
    // Zero and negative values fall back to the default before the cast; -1 would otherwise turn
    // into 4294967295.
    SetSerialRate(rate > 0 ? static_cast<uint32_t>(rate) : platform::SerialPort::DefaultBaudRate);
}

void CAdapterSlcan::SaveAdapterSettings(platform::IniFile& ini, const std::string& section) {
    CAdapterSerial::SaveAdapterSettings(ini, section);
    ini.WriteInteger(section, "SerialRate", static_cast<int>(SerialRate()));
}
