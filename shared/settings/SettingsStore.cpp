/*
 * Keeps a tree of named keys and typed values in an XML file that several threads and processes
 * may use. Reads take m_mutex, call refresh, which parses the file again only when its stamp has
 * changed, and then search the tree. Writes also take the FileLock, reread the file in any case,
 * change the tree and persist it, in that order. A file that cannot be read or parsed stops reads
 * and writes alike.
 */
#include "settings/SettingsStore.h"

#include "locale/NumberText.h"
#include "strings/HexText.h"
#include "util/AtomicFile.h"
#include "util/Paths.h"

#include <QString>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <pugixml.hpp>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvane::settings
{

struct SettingsStore::Node
{
    // The spelling as written; look-ups use the folded map key instead. Empty for the root.
    std::string name;
    // Keyed by folded name: case-insensitive look-up, stable order.
    std::map<std::string, std::unique_ptr<Node>> children;
    // Folded name to the name as written and its value.
    std::map<std::string, std::pair<std::string, Value>> values;
};

namespace
{

// Put in front by persist, which tells pugixml to leave its own declaration out.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
// Far deeper than any program nests its keys; a file nested deeper is not
// one of ours, and reading it would exhaust the stack.
constexpr int kMaxKeyDepth = 512;

// Decoding replaces invalid bytes, so the round trip differs for them: a lone 0xFF comes back as
// EF BF BD.
bool validUtf8(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toUtf8() ==
           QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// The backslash separates names in a path and so cannot be part of one. An empty name passes: a
// value may have it, and readNode refuses it for keys itself.
bool allowedName(std::string_view name)
{
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '\\')
            return false;
    return validUtf8(name);
}

// Texts that XML 1.0 can carry as they are; others are stored as hex.
bool plainText(std::string_view text)
{
    // This also sends a text with a NUL to the hex form; as plain text, c_str() would cut it
    // there.
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
    return validUtf8(text);
}

std::string toHex(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes)
    {
        // High half first: 0x4A gives digits[4] and digits[10], which is "4A".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::optional<std::string> fromHex(std::string_view hex)
{
    // Two digits make one byte, so an odd length is an error. An empty text is valid and gives an
    // empty string.
    if (hex.size() % 2 != 0)
        return std::nullopt;
    auto digit = [](char c) { return halvane::HexDigitValue(c); };
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2)
    {
        int high = digit(hex[i]), low = digit(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // The reverse of toHex: "4A" gives 4 * 16 + 10 = 74.
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

using Node = SettingsStore::Node;

void writeNode(pugi::xml_node into, const Node* node)
{
    // Both maps are walked in folded-name order, so equal trees give the same sequence of
    // elements.
    for (const auto& [fold, entry] : node->values)
    {
        const auto& [name, value] = entry;
        pugi::xml_node v = into.append_child("Value");
        v.append_attribute("name") = name.c_str();
        if (value.type == Value::Type::Dword)
        {
            v.append_attribute("type") = "dword";
            v.append_attribute("data") = toText(value.dword).c_str();
        }
        else if (plainText(value.text))
        {
            v.append_attribute("type") = "string";
            v.append_attribute("data") = value.text.c_str();
        }
        else
        {
            // The type stays "string"; the reader tells the two forms apart by the presence of
            // `hex`.
            v.append_attribute("type") = "string";
            v.append_attribute("hex") = toHex(value.text).c_str();
        }
    }
    for (const auto& [fold, child] : node->children)
    {
        pugi::xml_node k = into.append_child("Key");
        k.append_attribute("name") = child->name.c_str();
        writeNode(k, child.get());
    }
}

// `depth` is that of the keys among from's children.
bool readNode(pugi::xml_node from, Node* node, std::string& error, int depth = 1)
{
    for (pugi::xml_node child : from.children())
    {
        if (child.type() != pugi::node_element)
            continue;
        const std::string element = child.name();
        const std::string name = child.attribute("name").value();
        if (!allowedName(name) || (element == "Key" && name.empty()))
        {
            error = "a name that is not allowed: \"" + name + "\"";
            return false;
        }
        const std::string fold = foldName(name);
        if (element == "Key")
        {
            // Checked before the descent, which bounds the recursion: keys at depth 512 are read,
            // one at 513 fails the file. keyNames applies the same limit to new keys, so the store
            // does not write a file it would refuse.
            if (depth > kMaxKeyDepth)
            {
                error = "keys nested deeper than " + std::to_string(kMaxKeyDepth);
                return false;
            }
            // Two keys whose names differ only in case share one node; the first spelling stays
            // and their contents are merged.
            auto& slot = node->children[fold];
            if (!slot)
            {
                slot = std::make_unique<Node>();
                slot->name = name;
            }
            if (!readNode(child, slot.get(), error, depth + 1))
                return false;
        }
        else if (element == "Value")
        {
            const std::string type = child.attribute("type").value();
            Value value;
            if (type == "dword")
            {
                auto number = parseUnsigned(child.attribute("data").value());
                if (!number)
                {
                    error = "value \"" + name + "\" is not a 32-bit number";
                    return false;
                }
                value = Value::ofDword(*number);
            }
            else if (type == "string")
            {
                if (pugi::xml_attribute hex = child.attribute("hex"))
                {
                    auto bytes = fromHex(hex.value());
                    if (!bytes)
                    {
                        error = "value \"" + name + "\" has bad hex text";
                        return false;
                    }
                    value = Value::ofString(*bytes);
                }
                else
                    value = Value::ofString(child.attribute("data").value());
            }
            else
            {
                error = "value \"" + name + "\" has an unknown type \"" + type + "\"";
                return false;
            }
            // Of two values with the same folded name the later one wins, spelling included.
            node->values[fold] = {name, std::move(value)};
        }
    }
    return true;
}

// Serialises read-modify-write cycles of several processes on one file.
class FileLock
{
  public:
    explicit FileLock(const std::filesystem::path& file)
    {
        // The lock sits on a file of its own beside the settings file: a lock on a file that gets
        // replaced would stay with the old inode.
        std::filesystem::path lock = file;
        lock += ".lock";
        std::error_code ec;
        // O_CREAT makes the file but not its folder, which may be missing before the first save.
        std::filesystem::create_directories(file.parent_path(), ec);
        m_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR)
            {
            }
    }
    ~FileLock()
    {
        // Closing the descriptor releases the lock. The lock file itself stays for the next
        // writer.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int m_fd = -1;
};

} // namespace

// Gives the key under which names are stored and found: "Ports" and "PORTS" both become "ports".
std::string foldName(std::string_view name)
{
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toCaseFolded().toUtf8().toStdString();
}

std::optional<std::vector<std::string>> splitKeyPath(std::string_view path)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size())
    {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view name = path.substr(start, end - start);
        if (!name.empty())
        {
            if (!allowedName(name))
                return std::nullopt;
            names.emplace_back(name);
        }
        start = end + 1;
    }
    return names;
}

// Starts with an empty root and reads nothing; refresh loads the file on the first operation.
SettingsStore::SettingsStore(std::filesystem::path file) : m_file(std::move(file)), m_root(std::make_unique<Node>()) {}

// Defined here because destroying the root needs the complete Node type.
SettingsStore::~SettingsStore() = default;

std::filesystem::path SettingsStore::fileForRoot(Root root)
{
    return configDir() / (root == Root::CurrentUser ? "settings-user.xml" : "settings-machine.xml");
}

SettingsStore& SettingsStore::forRoot(Root root)
{
    // Keyed by file so that a moved configuration folder gets its own store.
    // Never freed: plug-ins may use a store until the process ends.
    static std::mutex mutex;
    static std::map<std::filesystem::path, SettingsStore*> stores;
    const std::filesystem::path file = fileForRoot(root);
    std::lock_guard lock(mutex);
    // Look-up and creation happen under one lock, so that two threads asking at once get the same
    // store. Two stores for one file would each have their own mutex and tree.
    SettingsStore*& store = stores[file];
    if (store == nullptr)
        store = new SettingsStore(file);
    return *store;
}

// True with `exists` false for a missing file, which is a valid empty store. Other errors give
// false, so that an unreadable file is not taken for an empty one.
bool SettingsStore::stampFile(Stamp& now)
{
    now = {};
    struct stat st
    {
    };
    if (::stat(m_file.c_str(), &st) == 0)
    {
        now.exists = true;
        // Tells apart a file that was replaced by another of equal size and time.
        now.inode = st.st_ino;
        now.size = static_cast<std::uint64_t>(st.st_size);
        // Widened before the multiplication; 2 s and 5 ns become 2000000005.
        now.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        return true;
    }
    if (errno == ENOENT)
        return true;
    m_lastError = "cannot read " + m_file.string() + ": " + std::strerror(errno);
    return false;
}

void SettingsStore::reportOnce(const std::string& line)
{
    // Every call would repeat it; the store is asked many times a second.
    if (m_reported == line)
        return;
    m_reported = line;
    std::cerr << "settings: " << line << std::endl;
}

// Brings the tree up to the file's state; the caller holds m_mutex. Writers pass `always`, because
// a change by another process that left the stamp equal would otherwise be overwritten with the
// old tree.
bool SettingsStore::refresh(bool always)
{
    // The stamp is taken before the content is read. If the file changes in between, the stored
    // stamp is the older one and the next refresh reads again.
    Stamp now;
    if (!stampFile(now))
        return false;
    if (m_loaded && now == m_stamp && !always)
        return true;

    if (!m_loaded && !m_cleaned)
    {
        // What saves cut short left behind, once per process.
        m_cleaned = true;
        removeStaleTemporaries(m_file);
    }
    // Built aside and swapped in at the end, so a file that fails halfway leaves the former tree
    // as it was.
    auto fresh = std::make_unique<Node>();
    if (now.exists)
    {
        std::string content;
        if (FileRead read = readRegularFile(m_file, content); read.outcome != FileRead::Outcome::Read)
        {
            // Missing means here that the file was there for the stamp but gone at the read.
            m_lastError = read.outcome == FileRead::Outcome::Missing ? "cannot read " + m_file.string() : read.why;
            reportOnce(m_lastError + "; nothing is written to it");
            return false;
        }
        pugi::xml_document doc;
        // Attribute texts come back exactly as written: no line-end or
        // blank conversion.
        pugi::xml_parse_result parsed =
            doc.load_buffer(content.data(), content.size(), pugi::parse_escapes, pugi::encoding_utf8);
        // readNode sets this text whenever it returns false, so its result is not checked
        // separately. The parse result comes first because a broken document can still hold a
        // partial Settings element.
        std::string error;
        pugi::xml_node top = doc.child("Settings");
        if (!parsed)
            error = parsed.description();
        else if (!top)
            error = "no Settings element";
        else
            readNode(top, fresh.get(), error);
        if (!error.empty())
        {
            // Refuse to work on a file we cannot read: writing would replace
            // what the user still has in it.
            m_lastError = m_file.string() + " is not a settings file (" + error + ")";
            reportOnce(m_lastError + "; it is left as it is and nothing is written to it");
            return false;
        }
    }
    // Frees the old tree: a Node pointer obtained before a refresh must not be used after it.
    m_root = std::move(fresh);
    m_stamp = now;
    m_loaded = true;
    return true;
}

// Writes the whole tree, not just the change. The caller holds m_mutex and the FileLock and has
// refreshed under that lock; otherwise another process's changes would be lost.
bool SettingsStore::persist()
{
    pugi::xml_document doc;
    writeNode(doc.append_child("Settings"), m_root.get());
    std::ostringstream text;
    text << kDeclaration;
    doc.save(text, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    try
    {
        std::filesystem::create_directories(m_file.parent_path());
        // Plug-ins keep passwords and access codes here.
        writeFileAtomically(m_file, text.str(), FileAccess::Private);
    }
    catch (const std::exception& e)
    {
        m_lastError = e.what();
        m_loaded = false; // the file still holds the old state: read it again
        return false;
    }
    // Other processes wait on the file lock, so this is the file just written.
    m_loaded = stampFile(m_stamp);
    // The save has succeeded even when stamping failed; m_loaded is then false and the next
    // refresh reads the file again.
    return true;
}

// The caller holds m_mutex and has refreshed. An empty path gives the root. The tree owns the
// node, so the pointer ends with the next refresh or with the key's deletion.
SettingsStore::Node* SettingsStore::find(std::string_view path)
{
    auto names = splitKeyPath(path);
    if (!names)
    {
        m_lastError = "a key name that is not allowed";
        return nullptr;
    }
    Node* node = m_root.get();
    for (const std::string& name : *names)
    {
        auto it = node->children.find(foldName(name));
        if (it == node->children.end())
        {
            m_lastError = "no key " + std::string(path);
            return nullptr;
        }
        node = it->second.get();
    }
    return node;
}

bool SettingsStore::keyExists(std::string_view path)
{
    std::lock_guard lock(m_mutex);
    m_lastError.clear();
    return refresh() && find(path) != nullptr;
}

std::optional<std::vector<std::string>> SettingsStore::keyNames(std::string_view path)
{
    auto names = splitKeyPath(path);
    if (!names)
    {
        m_lastError = "a key name that is not allowed";
        return std::nullopt;
    }
    if (names->size() > static_cast<size_t>(kMaxKeyDepth))
    {
        m_lastError = "keys nested deeper than " + std::to_string(kMaxKeyDepth);
        return std::nullopt;
    }
    return names;
}

// Walks down and makes what is missing; existing keys keep their spelling. `changed` is set but
// not reset here, so the caller starts it at false.
SettingsStore::Node* SettingsStore::createBelowRoot(const std::vector<std::string>& names, bool& changed)
{
    Node* node = m_root.get();
    for (const std::string& name : names)
    {
        auto& slot = node->children[foldName(name)];
        if (!slot)
        {
            slot = std::make_unique<Node>();
            slot->name = name;
            changed = true;
        }
        node = slot.get();
    }
    return node;
}

bool SettingsStore::valueNameAllowed(std::string_view name)
{
    if (allowedName(name))
        return true;
    m_lastError = "a value name that is not allowed";
    return false;
}

bool SettingsStore::assign(Node& node, std::string_view name, const Value& value)
{
    // try_emplace leaves an existing entry alone, spelling included: writing "PORT" over "Port"
    // changes the value under "Port". The result tells whether anything changed and so whether a
    // save is needed.
    auto [it, added] = node.values.try_emplace(foldName(name), std::string(name), value);
    if (!added)
    {
        if (it->second.second == value)
            return false;
        it->second.second = value;
    }
    return true;
}

bool SettingsStore::createKey(std::string_view path)
{
    std::lock_guard lock(m_mutex);
    m_lastError.clear();
    // Checked before the file lock, so a bad path costs no wait and no file access.
    const auto names = keyNames(path);
    if (!names)
        return false;
    FileLock fileLock(m_file);
    // Must follow the lock: a tree read earlier could miss what another process has written while
    // this one waited.
    if (!refresh(true))
        return false;
    bool changed = false;
    createBelowRoot(*names, changed);
    // A key that already exists counts as success without a write.
    return !changed || persist();
}

bool SettingsStore::setValues(std::string_view path, const std::vector<std::pair<std::string, Value>>& values)
{
    std::lock_guard lock(m_mutex);
    m_lastError.clear();
    const auto names = keyNames(path);
    if (!names)
        return false;
    // All names are checked before the first assignment, so a bad one leaves tree and file
    // untouched.
    for (const auto& [name, value] : values)
        if (!valueNameAllowed(name))
            return false;
    FileLock fileLock(m_file);
    if (!refresh(true))
        return false;
    bool changed = false;
    Node* node = createBelowRoot(*names, changed);
    // assign stands to the left of || on purpose: the other way round, the first change would keep
    // the remaining values from being assigned.
    for (const auto& [name, value] : values)
        changed = assign(*node, name, value) || changed;
    return !changed || persist();
}

bool SettingsStore::deleteKey(std::string_view path)
{
    std::lock_guard lock(m_mutex);
    m_lastError.clear();
    auto names = splitKeyPath(path);
    if (!names)
    {
        m_lastError = "a key name that is not allowed";
        return false;
    }
    if (names->empty())
    {
        m_lastError = "the root key cannot be deleted";
        return false;
    }
    FileLock fileLock(m_file);
    if (!refresh(true))
        return false;
    Node* parent = m_root.get();
    // Stops at the parent, whose map owns the key to erase: for A\B\C it steps through A and B.
    // The list is not empty here, so names->back() below is valid.
    for (size_t i = 0; i + 1 < names->size(); ++i)
    {
        auto it = parent->children.find(foldName((*names)[i]));
        if (it == parent->children.end())
        {
            m_lastError = "no key " + std::string(path);
            return false;
        }
        parent = it->second.get();
    }
    auto it = parent->children.find(foldName(names->back()));
    if (it == parent->children.end())
    {
        m_lastError = "no key " + std::string(path);
        return false;
    }
    // Only subkeys prevent the deletion; the key's values go with it.
    if (!it->second->children.empty())
    {
        m_lastError = "key " + std::string(path) + " has subkeys";
        return false;
    }
    parent->children.erase(it);
    return persist();
}

bool SettingsStore::setValue(std::string_view path, std::string_view name, const Value& value)
{
    std::lock_guard lock(m_mutex);
    m_lastError.clear();
    if (!valueNameAllowed(name))
        return false;
    FileLock fileLock(m_file);
    if (!refresh(true))
        return false;
    // Unlike setValues, this does not create the key; a missing one is a failure.
    Node* node = find(path);
    if (node == nullptr)
        return false;
    // An equal value succeeds without touching the file.
    return !assign(*node, name, value) || persist();
}

std::optional<Value> SettingsStore::value(std::string_view path, std::string_view name)
{
    std::lock_guard lock(m_mutex);
    m_lastError.clear();
    // Readers take no FileLock; a change by another process shows up through the stamp.
    if (!refresh())
        return std::nullopt;
    Node* node = find(path);
    if (node == nullptr)
        return std::nullopt;
    auto it = node->values.find(foldName(name));
    if (it == node->values.end())
    {
        m_lastError = "no value " + std::string(name);
        return std::nullopt;
    }
    // Returned as a copy, since the node may be gone once the mutex is released.
    return it->second.second;
}

std::optional<std::vector<std::string>> SettingsStore::subkeys(std::string_view path)
{
    std::lock_guard lock(m_mutex);
    m_lastError.clear();
    if (!refresh())
        return std::nullopt;
    Node* node = find(path);
    if (node == nullptr)
        return std::nullopt;
    std::vector<std::string> names;
    // The order is that of the folded names, so indexes into the list stay the same while the set
    // of subkeys does.
    for (const auto& [fold, child] : node->children)
        names.push_back(child->name);
    return names;
}

// The operations clear this text when they start, whichever thread calls them, so it has to be
// fetched right after the failed call.
std::string SettingsStore::lastError()
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

} // namespace halvane::settings
