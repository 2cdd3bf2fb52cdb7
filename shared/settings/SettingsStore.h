#pragma once
// The settings store that takes the registry's place: a tree of keys, each
// with named values (32-bit numbers or texts), kept in one XML file per root.
// Names of keys and values compare without regard to case and keep the case
// they were created with. Key paths use '\' between names. Every change is
// written to the file at once, atomically; a change made by another process
// is picked up before the next operation.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvane::settings
{

enum class Root
{
    CurrentUser,
    LocalMachine,
};

struct Value
{
    enum class Type
    {
        Dword,
        String,
    };
    Type type = Type::String;
    std::uint32_t dword = 0;
    std::string text;

    static Value ofDword(std::uint32_t v) { return {Type::Dword, v, {}}; }
    static Value ofString(std::string v) { return {Type::String, 0, std::move(v)}; }
    bool operator==(const Value&) const = default;
};

class SettingsStore
{
  public:
    explicit SettingsStore(std::filesystem::path file);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The store of a root, in configDir(). One object per file for the life
    // of the process, shared by the program and every plug-in.
    static SettingsStore& forRoot(Root root);
    static std::filesystem::path fileForRoot(Root root);

    const std::filesystem::path& file() const { return m_file; }

    // The empty path is the root key itself, which always exists.
    bool keyExists(std::string_view path);
    // Creates the key and any missing parents; true when it exists afterwards.
    bool createKey(std::string_view path);
    // Deletes a key that has no subkeys (its values go with it). False for a
    // missing key, a key with subkeys, the root key, or a failed write.
    bool deleteKey(std::string_view path);

    // False when the key is missing, the name is not allowed or the write failed.
    bool setValue(std::string_view path, std::string_view name, const Value& value);
    // Sets values of one key, creating it and any missing parents, with one write of the file where a createKey and
    // a setValue for each write it each time. False when a name is not allowed (nothing is set) or the write failed.
    bool setValues(std::string_view path, const std::vector<std::pair<std::string, Value>>& values);
    // Nothing when the key or the value is missing.
    std::optional<Value> value(std::string_view path, std::string_view name);

    // The subkeys' names as created, ordered by name without regard to case.
    // Nothing when the key is missing.
    std::optional<std::vector<std::string>> subkeys(std::string_view path);

    // Why the last failed operation failed (empty after a success).
    std::string lastError();

    struct Node; // the in-memory tree, private to the .cpp

  private:
    struct Stamp;
    bool stampFile(Stamp& now);
    // Reads the file again when it changed since the last read. A change is
    // always made on a fresh read under the file lock: a file replaced twice
    // within the clock's resolution can look unchanged.
    bool refresh(bool always = false);
    bool persist();
    void reportOnce(const std::string& line);
    Node* find(std::string_view path);
    // The names of a key's path, or nothing (and why) when one is not allowed or the path is too deep.
    std::optional<std::vector<std::string>> keyNames(std::string_view path);
    Node* createBelowRoot(const std::vector<std::string>& names, bool& changed);
    bool valueNameAllowed(std::string_view name); // says why when it is not
    // True when the value is new or another than the one held.
    static bool assign(Node& node, std::string_view name, const Value& value);

    std::filesystem::path m_file;
    std::mutex m_mutex;
    std::unique_ptr<Node> m_root;
    struct Stamp
    {
        bool exists = false;
        std::uint64_t inode = 0, size = 0;
        std::int64_t mtimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp m_stamp{};
    bool m_loaded = false;
    bool m_cleaned = false;
    std::string m_reported;
    std::string m_lastError;
};

// Splits "A\B\C" into its names; empty names (doubled or outer '\') are
// skipped. Nothing when a name is not allowed (control characters or text
// that is not UTF-8).
std::optional<std::vector<std::string>> splitKeyPath(std::string_view path);
// The form two names are compared in.
std::string foldName(std::string_view name);

} // namespace halvane::settings
