#pragma once
#include "devices/DeviceListFile.h"
#include "devices/ZUPH.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Every aggregator the program knows, keyed by its data address text. The
// user-defined ones are written to the device list file after every change.
class ZUPHList
{
  public:
    using Listener = std::function<void(const std::shared_ptr<ZUPH>&)>;
    using Records = std::vector<std::shared_ptr<ZUPH>>;

    enum InsertResult
    {
        Kept = 0,
        Added = 1,
        Replaced = 2,
    };

    // Loads the file (Devices.xml) and lists its records; the file is not
    // written while the list is filled from it.
    explicit ZUPHList(std::string devicesPath);

    int Insert(const std::shared_ptr<ZUPH>& record, std::shared_ptr<ZUPH>& existing);
    int Add(const std::shared_ptr<ZUPH>& record, std::shared_ptr<ZUPH>& existing);
    // Adds each record whose key the list does not hold yet, and writes the file once for all of them; the records
    // added, in their order.
    Records AddAll(const Records& records);
    void Remove(const std::shared_ptr<ZUPH>& record);
    std::shared_ptr<ZUPH> Find(const std::string& key) const;
    std::shared_ptr<ZUPHUPnP> FindByUDN(const std::string& udn) const;
    // Holds the list's lock while it calls: `f` must not use the list.
    void ForEach(const Listener& f) const;
    void GetAll(Records& out) const;
    void GetUserDefined(Records& out) const;
    void RemoveIdleUPnP();

    // Registered before other threads use the list.
    void AddAddedListener(Listener l) { m_added.push_back(std::move(l)); }
    // Told the records that left together: a Refresh that drops thousands is one change, not thousands.
    using RemovedListener = std::function<void(const Records&)>;
    void AddRemovedListener(RemovedListener l) { m_removed.push_back(std::move(l)); }

  private:
    void Save();

    mutable std::mutex m_lock;
    std::map<std::string, std::shared_ptr<ZUPH>> m_records;
    DeviceListFile m_file;
    // Saves come from the user interface and the discovery's threads; one at a
    // time, each writing what the list holds when it runs.
    std::mutex m_saveLock;
    std::vector<Listener> m_added;
    std::vector<RemovedListener> m_removed;
};
