#pragma once
// The contract between the program and its plug-ins: the record the host hands
// to every plug-in, the descriptor every plug-in hands back, the one entry each
// exports, and the registry the loader fills. Plug-ins read these records by
// field position, so field order and widths are fixed (native pointer width).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

class CPreferences;    // shared/prefs/CPreferences.h
class CPXFormViewList; // the host's list of open form views
class QWidget;

#define HALVANE_PLUGIN_ENTRY_EXPORT extern "C" __attribute__((visibility("default")))

// The descriptor a plug-in returns from its entry. The descriptor and the
// strings it points to are static data of the plug-in: the host never copies,
// changes or frees them.
struct PXChPlugin
{
    const char* name;
    const char* category;
    std::int32_t versionMajor;
    std::int32_t versionMinor;
    const char* description;
    const char* author;
    const char* company;
    const char* homepage;
    const void* functions; // SNodePluginOps, SBasestationPluginOps, SCommPluginOps or SToolPluginOps
};

// Log callback: level (0 failures and headers .. 7 detail), kind (colour),
// text by value: the callee owns its copy. Callable from any thread.
using LogMessageFn = void (*)(int level, int kind, std::string text);

// The kinds of a log line; each gives the line its colour.
enum LogKind
{
    LOG_KIND_NORMAL = 0,
    LOG_KIND_ERROR = 1,
    LOG_KIND_COMPLETE = 2,
    LOG_KIND_NOTE = 3,
    LOG_KIND_WARNING = 4,
    LOG_KIND_SUCCESS = 5,
};

class PluginRegistry;

// One host record per process, passed by address to every plug-in, which
// keeps the address (never a copy): registry and mainWnd are filled in later.
struct SPluginHost
{
    CPreferences* prefs;
    LogMessageFn log;
    PluginRegistry* registry;
    CPXFormViewList* formViews;
    void* reserved; // always null
    QWidget* mainWnd;
};

// One record per category; created by AddPluginInterface and never freed.
// The maps are ordered so that enumerating a category is stable.
struct _VEXAInterface
{
    std::string category;
    std::map<std::string, PXChPlugin*, std::less<>> plugins;
    std::map<std::string, void*, std::less<>> reservedMap; // never filled
    std::map<std::string, void*, std::less<>> modules;     // plug-in name to dlopen handle
    int reserved = 0;
};

// Category name to that category's record. Filled during start-up only and
// read afterwards from any thread without a lock, since it never changes.
class PluginRegistry
{
  public:
    using CategoryMap = std::map<std::string, _VEXAInterface*, std::less<>>;

    PluginRegistry() = default;
    PluginRegistry(const PluginRegistry&) = delete;
    PluginRegistry& operator=(const PluginRegistry&) = delete;

    _VEXAInterface* FindCategory(std::string_view category) const;
    // Both look-ups must succeed; null leaves the caller's device unbound.
    PXChPlugin* FindPlugin(std::string_view category, std::string_view name) const;
    // Stores a record under its category name, replacing any record there.
    void StoreCategory(_VEXAInterface* record);

    const CategoryMap& Categories() const { return m_categories; }

  private:
    CategoryMap m_categories;
};

// The entry every plug-in exports by its plain name. It keeps the host
// pointer, stores the address of its static descriptor in *out and returns
// true; it may be called again later and gives the same descriptor each time.
using VexaLoadPluginFn = bool (*)(PXChPlugin** out, SPluginHost* host);
inline constexpr char VEXA_LOAD_PLUGIN_NAME[] = "VEXA_LOAD_PLUGIN";
HALVANE_PLUGIN_ENTRY_EXPORT bool VEXA_LOAD_PLUGIN(PXChPlugin** out, SPluginHost* host);

namespace halvane
{
inline constexpr char kCategoryNode[] = "Node";
inline constexpr char kCategoryBasestation[] = "Basestation";
inline constexpr char kCategoryCommunications[] = "Communications";
inline constexpr char kCategoryNodePlugin[] = "NodePlugin";
} // namespace halvane

static_assert(sizeof(bool) == 1, "the entry returns a one-byte boolean");
static_assert(offsetof(PXChPlugin, name) == 0);
static_assert(offsetof(PXChPlugin, category) == sizeof(void*));
static_assert(offsetof(PXChPlugin, versionMajor) == 2 * sizeof(void*));
static_assert(offsetof(PXChPlugin, versionMinor) == 2 * sizeof(void*) + 4);
static_assert(offsetof(PXChPlugin, description) == 2 * sizeof(void*) + 8);
static_assert(offsetof(PXChPlugin, author) == 3 * sizeof(void*) + 8);
static_assert(offsetof(PXChPlugin, company) == 4 * sizeof(void*) + 8);
static_assert(offsetof(PXChPlugin, homepage) == 5 * sizeof(void*) + 8);
static_assert(offsetof(PXChPlugin, functions) == 6 * sizeof(void*) + 8);
static_assert(sizeof(PXChPlugin) == 7 * sizeof(void*) + 8);
static_assert(offsetof(SPluginHost, prefs) == 0);
static_assert(offsetof(SPluginHost, log) == sizeof(void*));
static_assert(offsetof(SPluginHost, registry) == 2 * sizeof(void*));
static_assert(offsetof(SPluginHost, formViews) == 3 * sizeof(void*));
static_assert(offsetof(SPluginHost, reserved) == 4 * sizeof(void*));
static_assert(offsetof(SPluginHost, mainWnd) == 5 * sizeof(void*));
static_assert(sizeof(SPluginHost) == 6 * sizeof(void*));
