/*
 * Reads and writes the desktop's proxy values through GSettings, and remembers what was there so
 * that it can be put back. Applying saves the current values, writes the new ones and keeps both;
 * restoring compares the desktop with what was applied and writes the saved values only if they
 * still match. Each entry point that touches GSettings first sets up a private main context and
 * checks that the schemas exist, and the helpers for reading and writing rely on both.
 */
#include "SystemProxy.h"

#include <gio/gio.h>

namespace tunnel::core {
namespace {

// GSettings delivers change notices to the thread-default main context of
// the thread that created the object. The core's own thread runs no loop, so
// it works inside a private context that it drops when done, instead of
// leaving notices for the client's main loop.
class PrivateContext {
public:
    // Must be constructed before any Settings object, since GSettings picks up the thread-default
    // context at creation. Construction and destruction have to happen on the same thread, as the
    // push and pop act on that thread's stack.
    PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~PrivateContext()
    {
        // Runs the notices already pending without blocking, until none is left. Only then is the
        // context popped and released.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    PrivateContext(const PrivateContext &) = delete;
    PrivateContext &operator=(const PrivateContext &) = delete;

private:
    GMainContext *context_;
};

// g_settings_new aborts the whole process when a schema is missing, so this must succeed before a
// Settings is built. The empty suffix tests the root schema itself.
bool schemaInstalled(const std::string &id)
{
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source)
        return false;
    for (const char *child : {"", ".http", ".https", ".socks"}) {
        GSettingsSchema *schema = g_settings_schema_source_lookup(source, (id + child).c_str(), TRUE);
        if (!schema)
            return false;
        g_settings_schema_unref(schema);
    }
    return true;
}

// Owns one GSettings object for the length of a scope. Copying is disabled because two owners
// would release the same reference twice.
struct Settings {
    explicit Settings(const std::string &id) : object(g_settings_new(id.c_str())) {}
    ~Settings() { g_object_unref(object); }
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;

    std::string text(const char *key) const
    {
        // GLib hands over a newly allocated string, which is copied and then freed here.
        gchar *value = g_settings_get_string(object, key);
        std::string out = value ? value : "";
        g_free(value);
        return out;
    }

    GSettings *object;
};

DesktopProxyValues readValues(const std::string &id)
{
    Settings root(id), http(id + ".http"), https(id + ".https"), socks(id + ".socks");
    DesktopProxyValues values;
    values.mode = root.text("mode");
    values.httpHost = http.text("host");
    values.httpPort = g_settings_get_int(http.object, "port");
    values.httpsHost = https.text("host");
    values.httpsPort = g_settings_get_int(https.object, "port");
    values.socksHost = socks.text("host");
    values.socksPort = g_settings_get_int(socks.object, "port");
    return values;
}

bool writeValues(const std::string &id, const DesktopProxyValues &values)
{
    Settings root(id), http(id + ".http"), https(id + ".https"), socks(id + ".socks");
    // The hosts first, so that no moment points "manual" at a stale address.
    bool ok = g_settings_set_string(http.object, "host", values.httpHost.c_str());
    // The call stands before "&& ok" so that it runs even after an earlier failure. With the
    // operands swapped, the first failure would skip every later write.
    ok = g_settings_set_int(http.object, "port", values.httpPort) && ok;
    ok = g_settings_set_string(https.object, "host", values.httpsHost.c_str()) && ok;
    ok = g_settings_set_int(https.object, "port", values.httpsPort) && ok;
    ok = g_settings_set_string(socks.object, "host", values.socksHost.c_str()) && ok;
    ok = g_settings_set_int(socks.object, "port", values.socksPort) && ok;
    ok = g_settings_set_string(root.object, "mode", values.mode.c_str()) && ok;
    // GSettings writes are asynchronous; this blocks until they have been handed to the backend,
    // which matters when the process ends soon after.
    g_settings_sync();
    return ok;
}

class DesktopSystemProxy final : public SystemProxy {
public:
    explicit DesktopSystemProxy(std::string schemaId) : schemaId_(std::move(schemaId)) {}

    std::string apply(const std::string &host, std::uint16_t port) override
    {
        PrivateContext context;
        if (!schemaInstalled(schemaId_))
            return "system proxy not set: the desktop setting " + schemaId_
                + " is not installed here; point applications at " + host + ":" + std::to_string(port) + " by hand";
        // The old values have to be read before the first write, or there would be nothing true to
        // go back to.
        previous_ = readValues(schemaId_);
        applied_ = DesktopProxyValues{"manual", host, port, host, port, host, port};
        if (!writeValues(schemaId_, *applied_)) {
            // Some values may have been written before one was refused, so the old set is written
            // back. Clearing both records then makes a later restore() do nothing.
            writeValues(schemaId_, *previous_);
            previous_.reset();
            applied_.reset();
            return "system proxy not set: the desktop setting " + schemaId_ + " is not writable";
        }
        return "system proxy set to " + host + ":" + std::to_string(port) + " (" + schemaId_ + ")";
    }

    std::string restore() override
    {
        // Without a successful apply() there is nothing to undo, and the empty result means no log
        // line.
        if (!previous_ || !applied_)
            return {};
        PrivateContext context;
        // The saved values are copied out because both records are cleared below, before the
        // outcome is known. A second restore() therefore returns an empty string whatever the
        // first one did.
        const auto previous = *previous_;
        // All seven values are compared. If apply() set port 1080 and the user has since changed
        // just the SOCKS port to 9050, the setting counts as changed and is left alone.
        const bool unchanged = readValues(schemaId_) == *applied_;
        previous_.reset();
        applied_.reset();
        // Someone chose another proxy while the tunnel ran: theirs stays.
        if (!unchanged)
            return "system proxy left as it is: it was changed while the tunnel ran";
        if (!writeValues(schemaId_, previous))
            return "system proxy could not be restored";
        return "system proxy restored (mode " + previous.mode + ")";
    }

private:
    std::string schemaId_;
    std::optional<DesktopProxyValues> previous_;
    std::optional<DesktopProxyValues> applied_;
};

} // namespace

std::unique_ptr<SystemProxy> makeDesktopSystemProxy(std::string schemaId)
{
    return std::make_unique<DesktopSystemProxy>(std::move(schemaId));
}

std::optional<DesktopProxyValues> readDesktopProxy(const std::string &schemaId)
{
    PrivateContext context;
    if (!schemaInstalled(schemaId))
        return std::nullopt;
    return readValues(schemaId);
}

bool writeDesktopProxy(const std::string &schemaId, const DesktopProxyValues &values)
{
    PrivateContext context;
    // The short circuit keeps writeValues from running, and aborting, without the schema.
    return schemaInstalled(schemaId) && writeValues(schemaId, values);
}

} // namespace tunnel::core
