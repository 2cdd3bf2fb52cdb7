/*
 * Holds the state of one aggregator record and tells its listeners when that state changes.
 * Setters write under the field lock, release it and then call NotifyChanged, so a listener can
 * read the record back without blocking on a lock its own thread holds. A discovered record takes
 * its addresses and first status from the device description while it is constructed.
 */
#include "devices/ZUPH.h"

const char* ZUPHStatusText(int status)
{
    switch (status)
    {
    case NoBasestation:
        return "No Basestation";
    case Disconnected:
        return "Disconnected";
    case Connecting:
        return "Connecting";
    case Established:
        return "Established";
    case Error:
        return "Error";
    }
    return "";
}

ZUPH::ZUPH(NetAddress controlAddress, NetAddress dataAddress, std::string name)
    : m_name(std::move(name)), m_controlAddress(std::move(controlAddress)), m_dataAddress(std::move(dataAddress))
{
}

ZUPH::~ZUPH() = default;

std::string ZUPH::PortText() const
{
    // The text is returned as a copy made under the lock; a reference would be read after the lock
    // is gone.
    std::lock_guard lock(m_fieldLock);
    return m_portText;
}

int ZUPH::Status() const
{
    std::lock_guard lock(m_fieldLock);
    return m_status;
}

std::string ZUPH::Reason() const
{
    std::lock_guard lock(m_fieldLock);
    return m_reason;
}

void ZUPH::StoreStatus(int status)
{
    std::lock_guard lock(m_fieldLock);
    m_status = status;
    // A reason belongs to its failure: a link that works again, or is closed, has none.
    if (status != Error)
        m_reason.clear();
}

void ZUPH::SetError(const std::string& reason)
{
    {
        // Status and reason change under one lock, so no reader gets between the two writes.
        std::lock_guard lock(m_fieldLock);
        m_status = Error;
        m_reason = reason;
    }
    NotifyChanged();
}

void ZUPH::SetStatus(int status)
{
    StoreStatus(status);
    NotifyChanged();
}

void ZUPH::SetPortText(const std::string& text)
{
    {
        std::lock_guard lock(m_fieldLock);
        m_portText = text;
    }
    NotifyChanged();
}

void ZUPH::AddChangeListener(ChangeListener listener)
{
    m_changeListeners.push_back(std::move(listener));
}

void ZUPH::NotifyChanged()
{
    // A record not (yet) held by a shared reference has nobody to tell.
    auto self = weak_from_this().lock();
    if (!self)
        return;
    for (auto& l : m_changeListeners)
        l(self);
}

std::string ZUPHUPnP::PresentationHost(const std::string& url)
{
    auto slashes = url.find("//");
    std::string::size_type start = slashes == std::string::npos ? 0 : slashes + 2;
    auto end = url.find_first_of(":/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

namespace
{
std::string deviceHost(const UPnPDevice& device)
{
    std::string host = ZUPHUPnP::PresentationHost(device.presentationURL);
    // A device without a presentation page is still reached where it answered.
    return host.empty() ? device.locationHost : host;
}
} // namespace

ZUPHUPnP::ZUPHUPnP(const UPnPDevice& device, const std::string& basestationServiceType)
    : ZUPH(NetAddress(deviceHost(device), "http"), NetAddress(deviceHost(device), "5000"), device.friendlyName),
      m_serialNumber(device.serialNumber), m_udn(device.udn)
{
    // StoreStatus is enough here, because no shared reference owns the record during construction
    // and nobody could be notified. One service type that equals the wanted one exactly lifts the
    // status to Disconnected.
    StoreStatus(NoBasestation);
    for (const auto& type : device.serviceTypes)
    {
        if (type == basestationServiceType)
        {
            StoreStatus(Disconnected);
            break;
        }
    }
}
