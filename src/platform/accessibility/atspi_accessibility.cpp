#include "platform/accessibility/atspi_accessibility.h"

#include "core/selection/selection_log.h"
#include "platform/common/document_files.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QHash>
#include <QPoint>
#include <QUrl>
#include <atspi/atspi.h>
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tt::platform {

namespace {

// Bounds on what one request may bring back from another application.
constexpr int kMaximumChildren = 2000;
constexpr int kMaximumTextLength = 100000;
// The walk that finds the focus when neither the application's own focus
// announcements nor its collection query tell it.
constexpr int kFocusSearchLimit = 400;
// A collection query for the focused element may match containers that
// keep a stale focused state before the element itself (LibreOffice's
// document panel before its paragraph): several are asked for.
constexpr int kFocusedMatches = 16;

// libatspi is not thread-safe: its caches, its connections and the events it
// delivers are used by the thread that follows focus announcements and by
// the readers. Every call into it holds this lock (recursive: a read may
// deliver queued events to the tracker on the reading thread).
std::recursive_mutex& atspiLock()
{
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

struct Unref {
    void operator()(gpointer object) const
    {
        if (object) {
            std::lock_guard guard(atspiLock());
            g_object_unref(object);
        }
    }
};
template <typename T>
using GRef = std::unique_ptr<T, Unref>;

QString takeString(gchar* text)
{
    if (!text) {
        return {};
    }
    QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

// A timed-out D-Bus call is "cannot complete"; any other error a failure.
ax::Error errorOf(GError* error)
{
    if (!error) {
        return ax::Error::success;
    }
    const QString message = QString::fromUtf8(error->message ? error->message : "");
    g_error_free(error);
    if (message.contains(QLatin1String("imeout")) || message.contains(QLatin1String("NoReply"))
        || message.contains(QLatin1String("timed out"))) {
        return ax::Error::cannotComplete;
    }
    return ax::Error::failure;
}

QString busNameOf(AtspiAccessible* accessible)
{
    const auto* object = reinterpret_cast<const AtspiObject*>(accessible);
    return QString::fromUtf8(object && object->app && object->app->bus_name ? object->app->bus_name : "");
}

// A collection query is walked by GTK's bridge through elements it holds no
// reference to while it answers: an element its application makes only when
// asked and drops at once (a cell of Evolution's message list) is freed
// before the answer names it, and the application ends with a segmentation
// fault. Such applications, and those that do not name their toolkit, are
// searched element by element instead, which never descends into their
// message lists and tables. libatspi keeps the name after the first request.
bool answersCollectionQueriesSafely(AtspiAccessible* accessible)
{
    std::lock_guard guard(atspiLock());
    const QString toolkit = takeString(atspi_accessible_get_toolkit_name(accessible, nullptr));
    return !toolkit.isEmpty() && !toolkit.contains(QLatin1String("gtk"), Qt::CaseInsensitive);
}

// Follows the focus announcements of every accessible application, the way
// a screen reader does, so that a capture knows the focused element of the
// application in front without searching its tree. Events are taken from
// the private GLib context that libatspi uses, on a thread of its own.
class FocusTracker {
public:
    static FocusTracker& instance()
    {
        static auto* tracker = new FocusTracker; // lives as long as the process; its thread never ends
        return *tracker;
    }

    // Starts listening once; later calls do nothing. Holds atspiLock.
    void start(GMainContext* context)
    {
        if (started_) {
            return;
        }
        started_ = true;
        listener_ = atspi_event_listener_new(&FocusTracker::onEvent, this, nullptr);
        bool listening = false;
        for (const char* kind : {"object:state-changed:focused", "focus:"}) {
            GError* error = nullptr;
            listening = atspi_event_listener_register(listener_, kind, &error) || listening;
            if (error) {
                qCInfo(selection::selectionLog) << "Focus announcements of" << kind << "are not followed:" << error->message;
                g_error_free(error);
            }
        }
        if (!listening) {
            return;
        }
        g_main_context_ref(context);
        std::thread([context] { run(context); }).detach();
    }

    // The element the application last announced as focused, whether or
    // not it still has the focus (a new reference), or null. Call with
    // atspiLock held.
    AtspiAccessible* focusedIn(const QString& busName) const
    {
        const auto found = focused_.constFind(busName);
        if (found == focused_.cend() || !found.value()) {
            return nullptr;
        }
        return static_cast<AtspiAccessible*>(g_object_ref(found.value()));
    }

private:
    FocusTracker() = default;

    static void onEvent(AtspiEvent* event, void* data)
    {
        auto* self = static_cast<FocusTracker*>(data);
        if (event && event->source) {
            const bool gained = event->detail1 != 0 || qstrncmp(event->type, "focus:", 6) == 0;
            const QString bus = busNameOf(event->source);
            // A loss is not forgotten: the capture shortcut's own keyboard
            // grab takes the focus from the application until its keys are
            // let go, and the element gets it back then.
            if (!bus.isEmpty() && gained) {
                auto& slot = self->focused_[bus];
                if (slot) {
                    g_object_unref(slot);
                }
                slot = static_cast<AtspiAccessible*>(g_object_ref(event->source));
            }
        }
        if (event) {
            g_boxed_free(ATSPI_TYPE_EVENT, event);
        }
    }

    // Polls the context's descriptors without the lock and dispatches with
    // it, so that readers and the delivery of events never overlap.
    static void run(GMainContext* context)
    {
        if (!g_main_context_acquire(context)) {
            qCWarning(selection::selectionLog) << "Focus announcements cannot be followed: the context is taken";
            return;
        }
        std::vector<GPollFD> descriptors(16);
        for (;;) {
            gint priority = 0;
            gint timeout = 0;
            gint count = 0;
            {
                std::lock_guard guard(atspiLock());
                g_main_context_prepare(context, &priority);
                while ((count = g_main_context_query(context, priority, &timeout, descriptors.data(),
                                                     static_cast<gint>(descriptors.size())))
                       > static_cast<gint>(descriptors.size())) {
                    descriptors.resize(static_cast<std::size_t>(count));
                }
            }
            // Bounded, so that a source added by another thread is seen soon.
            timeout = timeout < 0 || timeout > 250 ? 250 : timeout;
            g_poll(descriptors.data(), static_cast<guint>(count), timeout);
            std::lock_guard guard(atspiLock());
            if (g_main_context_check(context, priority, descriptors.data(), count)) {
                g_main_context_dispatch(context);
            }
        }
    }

    bool started_ = false;
    AtspiEventListener* listener_ = nullptr;
    QHash<QString, AtspiAccessible*> focused_;
};

class AtspiElement final : public ax::Element {
public:
    // Takes over a reference.
    AtspiElement(AtspiAccessible* accessible, std::shared_ptr<int> timeoutMs)
        : accessible_(accessible), timeoutMs_(std::move(timeoutMs))
    {
    }

    static ax::ElementRef make(AtspiAccessible* accessible, const std::shared_ptr<int>& timeoutMs)
    {
        if (!accessible) {
            return nullptr;
        }
        return std::make_shared<AtspiElement>(accessible, timeoutMs);
    }

    ax::Read attribute(const QString& name) const override;
    ax::Read parameterizedAttribute(const QString& name, const ax::Value& parameter) const override;
    std::optional<QStringList> attributeNames() const override;
    ax::Read elementAtPosition(float x, float y) const override;
    std::optional<bool> isEnabled() const override;
    std::optional<bool> isShowing() const override;
    std::optional<bool> hasStates(std::initializer_list<AtspiStateType> wanted) const;
    bool performAction(const QString& name) override;
    void setMessagingTimeout(double seconds) override { *timeoutMs_ = static_cast<int>(seconds * 1000); }
    bool isEqual(const ax::Element& other) const override;
    std::size_t hashValue() const override { return qHash(identity()); }

private:
    QString identity() const
    {
        const auto* object = reinterpret_cast<const AtspiObject*>(accessible_.get());
        const char* bus = object->app && object->app->bus_name ? object->app->bus_name : "";
        return QString::fromUtf8(bus) + u'|' + QString::fromUtf8(object->path ? object->path : "");
    }

    void applyTimeout() const { atspi_set_timeout(*timeoutMs_, -1); }

    ax::ElementRef wrap(AtspiAccessible* accessible) const { return make(accessible, timeoutMs_); }

    ax::Read ok(ax::Value value) const { return {ax::Error::success, std::move(value)}; }

    ax::Read role() const;
    ax::Read childrenList() const;
    ax::Read parent() const;
    ax::Read windows(bool focusedOnly) const;
    ax::Read focusedElement() const;
    // The focused element of the active window, searched for.
    ax::Read searchedFocus() const;
    ax::ElementRef focusedByCollection() const;
    ax::Read value() const;
    ax::Read selectedText() const;
    ax::Read selectedRange() const;
    ax::Read extents(bool position) const;
    ax::Read url() const;
    ax::Read document() const;
    ax::ElementRef documentByCollection() const;

    GRef<AtspiAccessible> accessible_;
    std::shared_ptr<int> timeoutMs_;
};

ax::Read AtspiElement::attribute(const QString& name) const
{
    if (name == QLatin1String("AXDocument")) {
        return document(); // holds the lock only while it asks the application
    }
    std::lock_guard guard(atspiLock());
    applyTimeout();
    if (name == QLatin1String("AXRole")) {
        return role();
    }
    if (name == QLatin1String("AXChildren")) {
        return childrenList();
    }
    if (name == QLatin1String("AXParent")) {
        return parent();
    }
    if (name == QLatin1String("AXFocusedWindow")) {
        return windows(true);
    }
    if (name == QLatin1String("AXMainWindow")) {
        return windows(false);
    }
    if (name == QLatin1String("AXFocusedUIElement")) {
        return focusedElement();
    }
    if (name == QLatin1String("AXTitle")) {
        GError* error = nullptr;
        QString text = takeString(atspi_accessible_get_name(accessible_.get(), &error));
        const auto code = errorOf(error);
        return code == ax::Error::success ? ok(text) : ax::Read{code, {}};
    }
    if (name == QLatin1String("AXDescription")) {
        GError* error = nullptr;
        QString text = takeString(atspi_accessible_get_description(accessible_.get(), &error));
        const auto code = errorOf(error);
        return code == ax::Error::success ? ok(text) : ax::Read{code, {}};
    }
    if (name == QLatin1String("AXIdentifier")) {
        GError* error = nullptr;
        QString text = takeString(atspi_accessible_get_accessible_id(accessible_.get(), &error));
        const auto code = errorOf(error);
        if (code != ax::Error::success) {
            return {code, {}};
        }
        return text.isEmpty() ? ax::Read{ax::Error::noValue, {}} : ok(text);
    }
    if (name == QLatin1String("AXDOMIdentifier")) {
        // Browser engines give an element's id in its attributes.
        GError* error = nullptr;
        GHashTable* attributes = atspi_accessible_get_attributes(accessible_.get(), &error);
        const auto code = errorOf(error);
        if (code != ax::Error::success || !attributes) {
            if (attributes)
                g_hash_table_unref(attributes);
            return {code == ax::Error::success ? ax::Error::noValue : code, {}};
        }
        const auto* id = static_cast<const char*>(g_hash_table_lookup(attributes, "id"));
        QString text = id ? QString::fromUtf8(id) : QString();
        g_hash_table_unref(attributes);
        return text.isEmpty() ? ax::Read{ax::Error::noValue, {}} : ok(text);
    }
    if (name == QLatin1String("AXValue")) {
        return value();
    }
    if (name == QLatin1String("AXSelectedText")) {
        return selectedText();
    }
    if (name == QLatin1String("AXSelectedTextRange")) {
        return selectedRange();
    }
    if (name == QLatin1String("AXPosition")) {
        return extents(true);
    }
    if (name == QLatin1String("AXSize")) {
        return extents(false);
    }
    if (name == QLatin1String("AXURL")) {
        return url();
    }
    return {ax::Error::attributeUnsupported, {}};
}

ax::Read AtspiElement::parameterizedAttribute(const QString& name, const ax::Value& parameter) const
{
    std::lock_guard guard(atspiLock());
    applyTimeout();
    if (name != QLatin1String("AXBoundsForRange")) {
        return {ax::Error::attributeUnsupported, {}};
    }
    const auto* range = std::get_if<ax::OpaqueValue>(&parameter);
    if (!range || !range->payload.canConvert<QPoint>()) {
        return {ax::Error::failure, {}};
    }
    AtspiText* text = atspi_accessible_get_text_iface(accessible_.get());
    if (!text) {
        return {ax::Error::attributeUnsupported, {}};
    }
    const QPoint bounds = range->payload.toPoint();
    GError* error = nullptr;
    AtspiRect* rect = atspi_text_get_range_extents(text, bounds.x(), bounds.y(), ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(text);
    const auto code = errorOf(error);
    if (code != ax::Error::success || !rect) {
        return {code == ax::Error::success ? ax::Error::noValue : code, {}};
    }
    const QRectF result(rect->x, rect->y, rect->width, rect->height);
    g_free(rect);
    return ok(result);
}

std::optional<QStringList> AtspiElement::attributeNames() const
{
    return QStringList{QStringLiteral("AXRole"),     QStringLiteral("AXTitle"),    QStringLiteral("AXDescription"),
                       QStringLiteral("AXValue"),    QStringLiteral("AXChildren"), QStringLiteral("AXParent"),
                       QStringLiteral("AXPosition"), QStringLiteral("AXSize"),     QStringLiteral("AXURL")};
}

// Whether the element has all the states; nothing for an element that is gone.
std::optional<bool> AtspiElement::hasStates(std::initializer_list<AtspiStateType> wanted) const
{
    std::lock_guard guard(atspiLock());
    applyTimeout();
    GRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible_.get()));
    if (!states || atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT)) {
        return std::nullopt;
    }
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](AtspiStateType state) { return atspi_state_set_contains(states.get(), state); });
}

std::optional<bool> AtspiElement::isShowing() const
{
    // WebKitGTK tells nothing of its views' framing: the web view's socket
    // and the embedded page's root carry no state at all, and a frame's
    // scroll pane neither "showing" nor "visible", whether shown or not;
    // the page's documents and their content do tell.
    std::lock_guard guard(atspiLock());
    applyTimeout();
    GRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible_.get()));
    if (!states || atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT)) {
        return std::nullopt;
    }
    if (atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING)) {
        return true;
    }
    GArray* held = atspi_state_set_get_states(states.get());
    const bool stateless = !held || held->len == 0;
    if (held) {
        g_array_free(held, TRUE);
    }
    if (stateless) {
        return std::nullopt;
    }
    if (!atspi_state_set_contains(states.get(), ATSPI_STATE_VISIBLE)
        && atspi_accessible_get_role(accessible_.get(), nullptr) == ATSPI_ROLE_SCROLL_PANE) {
        return std::nullopt;
    }
    return false;
}

std::optional<bool> AtspiElement::isEnabled() const
{
    // Toolkits differ in which of the two they clear on a disabled control.
    return hasStates({ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE});
}

// "AXPress" is the element's press action: the one AT-SPI names "press" or
// "click", else its first (default) action.
bool AtspiElement::performAction(const QString& name)
{
    if (name != QLatin1String("AXPress")) {
        return false;
    }
    std::lock_guard guard(atspiLock());
    applyTimeout();
    GRef<AtspiAction> action(atspi_accessible_get_action_iface(accessible_.get()));
    if (!action) {
        return false;
    }
    GError* error = nullptr;
    const gint count = atspi_action_get_n_actions(action.get(), &error);
    if (errorOf(error) != ax::Error::success || count <= 0) {
        return false;
    }
    gint chosen = 0;
    for (gint i = 0; i < count; ++i) {
        const QString actionName = takeString(atspi_action_get_action_name(action.get(), i, nullptr)).toLower();
        if (actionName == QLatin1String("press") || actionName == QLatin1String("click")) {
            chosen = i;
            break;
        }
    }
    error = nullptr;
    const gboolean done = atspi_action_do_action(action.get(), chosen, &error);
    return errorOf(error) == ax::Error::success && done;
}

ax::Read AtspiElement::role() const
{
    GError* error = nullptr;
    const AtspiRole value = atspi_accessible_get_role(accessible_.get(), &error);
    const auto code = errorOf(error);
    if (code != ax::Error::success) {
        return {code, {}};
    }
    switch (value) {
    case ATSPI_ROLE_DOCUMENT_WEB:
        return ok(QStringLiteral("AXWebArea"));
    case ATSPI_ROLE_ENTRY: {
        // Browsers give a multi-line text box (a textarea) the entry role.
        GRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible_.get()));
        const bool multiLine = states && atspi_state_set_contains(states.get(), ATSPI_STATE_MULTI_LINE);
        return ok(multiLine ? QStringLiteral("AXTextArea") : QStringLiteral("AXTextField"));
    }
    case ATSPI_ROLE_PASSWORD_TEXT:
        return ok(QStringLiteral("AXTextField"));
    case ATSPI_ROLE_COMBO_BOX:
        return ok(QStringLiteral("AXComboBox"));
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
        return ok(QStringLiteral("AXWindow"));
    case ATSPI_ROLE_APPLICATION:
        return ok(QStringLiteral("AXApplication"));
    case ATSPI_ROLE_LINK:
        return ok(QStringLiteral("AXLink"));
    case ATSPI_ROLE_TEXT: {
        // Toolkits such as Qt call a one-line entry a text without the multi-line state.
        GRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible_.get()));
        const bool multiLine = states && atspi_state_set_contains(states.get(), ATSPI_STATE_MULTI_LINE);
        return ok(multiLine ? QStringLiteral("AXTextArea") : QStringLiteral("AXTextField"));
    }
    default:
        break;
    }
    // Other roles by their AT-SPI name: "push button" is "AXPushButton".
    QString name;
    for (const QString& word : takeString(atspi_role_get_name(value)).split(u' ', Qt::SkipEmptyParts)) {
        name += word.left(1).toUpper() + word.mid(1);
    }
    return ok(QStringLiteral("AX") + name);
}

ax::Read AtspiElement::childrenList() const
{
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(accessible_.get(), &error);
    const auto code = errorOf(error);
    if (code != ax::Error::success) {
        return {code, {}};
    }
    std::vector<ax::ElementRef> result;
    for (gint i = 0; i < std::min(count, kMaximumChildren); ++i) {
        GError* childError = nullptr;
        AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible_.get(), i, &childError);
        if (errorOf(childError) == ax::Error::success && child) {
            result.push_back(wrap(child));
        }
    }
    return ok(std::move(result));
}

ax::Read AtspiElement::parent() const
{
    GError* error = nullptr;
    AtspiAccessible* parentElement = atspi_accessible_get_parent(accessible_.get(), &error);
    const auto code = errorOf(error);
    if (code != ax::Error::success || !parentElement) {
        return {code == ax::Error::success ? ax::Error::noValue : code, {}};
    }
    // The desktop is nobody's parent as far as an application is concerned.
    GError* roleError = nullptr;
    if (atspi_accessible_get_role(parentElement, &roleError) == ATSPI_ROLE_DESKTOP_FRAME) {
        errorOf(roleError);
        g_object_unref(parentElement);
        return {ax::Error::noValue, {}};
    }
    errorOf(roleError);
    return ok(wrap(parentElement));
}

// The application's windows: the active one, or the first one.
ax::Read AtspiElement::windows(bool focusedOnly) const
{
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(accessible_.get(), &error);
    const auto code = errorOf(error);
    if (code != ax::Error::success) {
        return {code, {}};
    }
    for (gint i = 0; i < std::min(count, kMaximumChildren); ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible_.get(), i, nullptr);
        if (!child) {
            continue;
        }
        if (!focusedOnly) {
            return ok(wrap(child));
        }
        GRef<AtspiStateSet> states(atspi_accessible_get_state_set(child));
        if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_ACTIVE)) {
            return ok(wrap(child));
        }
        g_object_unref(child);
    }
    return {ax::Error::noValue, {}};
}

// The focused element below the element, asked of the application in one
// request (Chromium's and Firefox's bridges answer collection queries);
// nothing when it cannot answer or the question is not safe to ask.
ax::ElementRef AtspiElement::focusedByCollection() const
{
    if (!answersCollectionQueriesSafely(accessible_.get())) {
        return nullptr;
    }
    AtspiCollection* collection = atspi_accessible_get_collection_iface(accessible_.get());
    if (!collection) {
        return nullptr;
    }
    GArray* states = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    const AtspiStateType focused = ATSPI_STATE_FOCUSED;
    g_array_append_val(states, focused);
    GRef<AtspiStateSet> set(atspi_state_set_new(states));
    g_array_free(states, TRUE);
    GRef<AtspiMatchRule> rule(atspi_match_rule_new(set.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                   ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                   nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    GError* error = nullptr;
    GArray* matches = atspi_collection_get_matches(collection, rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                   kFocusedMatches, TRUE, &error);
    g_object_unref(collection);
    const bool answered = errorOf(error) == ax::Error::success;
    // In canonical (depth-first) order a focused element comes after the
    // containers around it: the last match is the deepest.
    AtspiAccessible* chosen = nullptr;
    if (matches) {
        for (guint i = 0; i < matches->len; ++i) {
            AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, i);
            if (!match) {
                continue;
            }
            if (chosen) {
                g_object_unref(chosen);
            }
            chosen = match;
        }
        g_array_free(matches, TRUE);
    }
    if (!answered && chosen) {
        g_object_unref(chosen);
        chosen = nullptr;
    }
    return chosen ? wrap(chosen) : nullptr;
}

// AT-SPI tells focus by state: ask the active window for its focused
// descendant, or search it breadth-first.
ax::Read AtspiElement::focusedElement() const
{
    // What the application announced last, while it still says it has the
    // focus: one request instead of a search.
    ax::ElementRef announced;
    bool announcedShown = false;
    if (AtspiAccessible* last = FocusTracker::instance().focusedIn(busNameOf(accessible_.get()))) {
        announced = wrap(last);
        GRef<AtspiStateSet> states(atspi_accessible_get_state_set(last));
        if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
            return ok(std::move(announced));
        }
        announcedShown = states && atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING)
                         && !atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT);
    }
    ax::Read searched = searchedFocus();
    // While the capture shortcut is held, its keyboard grab leaves no window
    // of the application active and no element focused (GTK): the element
    // that had the focus, still on screen, is the one the user works in. A
    // search of its window would find nothing, and a read that then turned
    // to the primary selection would take words cleared since.
    if (!searched.hasValue() && announcedShown) {
        return ok(std::move(announced));
    }
    return searched;
}

ax::Read AtspiElement::searchedFocus() const
{
    const ax::Read window = windows(true);
    if (!window.hasValue()) {
        return window;
    }
    const auto* activeWindow = static_cast<const AtspiElement*>(std::get<ax::ElementRef>(window.value).get());
    if (ax::ElementRef found = activeWindow->focusedByCollection()) {
        return ok(std::move(found));
    }
    std::vector<ax::ElementRef> queue{std::get<ax::ElementRef>(window.value)};
    for (std::size_t i = 0; i < queue.size() && i < static_cast<std::size_t>(kFocusSearchLimit); ++i) {
        const auto* element = static_cast<const AtspiElement*>(queue[i].get());
        GRef<AtspiStateSet> states(atspi_accessible_get_state_set(element->accessible_.get()));
        if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
            return ok(queue[i]);
        }
        // Children are asked for one request each: none once the search has
        // enough to visit, and none of a list or table that manages its
        // descendants (a mail folder's thousands of cells), whose focus its
        // announcements and the collection query tell.
        if (queue.size() >= static_cast<std::size_t>(kFocusSearchLimit)
            || (states && atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS))) {
            continue;
        }
        const ax::Read kids = element->childrenList();
        if (kids.hasValue()) {
            for (const auto& kid : std::get<std::vector<ax::ElementRef>>(kids.value)) {
                queue.push_back(kid);
            }
        }
    }
    return {ax::Error::noValue, {}};
}

ax::Read AtspiElement::value() const
{
    if (AtspiText* text = atspi_accessible_get_text_iface(accessible_.get())) {
        GError* error = nullptr;
        const gint length = atspi_text_get_character_count(text, &error);
        auto code = errorOf(error);
        if (code != ax::Error::success) {
            g_object_unref(text);
            return {code, {}};
        }
        error = nullptr;
        QString content = takeString(atspi_text_get_text(text, 0, std::min(length, kMaximumTextLength), &error));
        g_object_unref(text);
        code = errorOf(error);
        return code == ax::Error::success ? ok(content) : ax::Read{code, {}};
    }
    if (AtspiValue* number = atspi_accessible_get_value_iface(accessible_.get())) {
        GError* error = nullptr;
        const gdouble current = atspi_value_get_current_value(number, &error);
        g_object_unref(number);
        const auto code = errorOf(error);
        return code == ax::Error::success ? ok(QString::number(current)) : ax::Read{code, {}};
    }
    return {ax::Error::attributeUnsupported, {}};
}

ax::Read AtspiElement::selectedRange() const
{
    AtspiText* text = atspi_accessible_get_text_iface(accessible_.get());
    if (!text) {
        return {ax::Error::attributeUnsupported, {}};
    }
    GError* error = nullptr;
    const gint selections = atspi_text_get_n_selections(text, &error);
    auto code = errorOf(error);
    if (code != ax::Error::success || selections <= 0) {
        g_object_unref(text);
        return {code == ax::Error::success ? ax::Error::noValue : code, {}};
    }
    error = nullptr;
    AtspiRange* range = atspi_text_get_selection(text, 0, &error);
    g_object_unref(text);
    code = errorOf(error);
    if (code != ax::Error::success || !range) {
        return {code == ax::Error::success ? ax::Error::noValue : code, {}};
    }
    const QPoint bounds(range->start_offset, range->end_offset);
    g_free(range);
    return ok(ax::OpaqueValue{QVariant(bounds)});
}

namespace {

// Web engines keep the text of nested elements in those elements: a page's
// text holds one U+FFFC per paragraph, link or image, and the selection of
// the page covers those characters. Each is replaced by the text of its
// element (the element's own selection when it has one).
constexpr char32_t kEmbeddedObject = 0xFFFC;
constexpr int kMaximumEmbeddingDepth = 8;
constexpr int kMaximumEmbeddedObjects = 2000;

bool isBlockRole(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_LANDMARK:
        return true;
    default:
        return false;
    }
}

struct ExpansionBudget {
    int objects = kMaximumEmbeddedObjects;
    qsizetype characters = kMaximumTextLength;
};

QString expandedText(AtspiAccessible* accessible, AtspiText* text, gint start, gint end, int depth,
                     ExpansionBudget& budget, GError** error);

// The part of an embedded element that a selection around it covers.
QString embeddedText(AtspiAccessible* accessible, int depth, ExpansionBudget& budget)
{
    AtspiText* text = atspi_accessible_get_text_iface(accessible);
    if (!text) {
        return {};
    }
    gint start = 0;
    gint end = atspi_text_get_character_count(text, nullptr);
    if (atspi_text_get_n_selections(text, nullptr) > 0) {
        if (AtspiRange* range = atspi_text_get_selection(text, 0, nullptr)) {
            if (range->end_offset > range->start_offset) {
                start = range->start_offset;
                end = range->end_offset;
            }
            g_free(range);
        }
    }
    QString result = expandedText(accessible, text, start, end, depth, budget, nullptr);
    g_object_unref(text);
    return result;
}

QString expandedText(AtspiAccessible* accessible, AtspiText* text, gint start, gint end, int depth,
                     ExpansionBudget& budget, GError** error)
{
    end = std::max(start, std::min(end, start + static_cast<gint>(budget.characters)));
    const QString raw = takeString(atspi_text_get_text(text, start, end, error));
    if ((error && *error) || !raw.contains(QChar(static_cast<char16_t>(kEmbeddedObject)))) {
        budget.characters -= raw.size();
        return raw;
    }
    AtspiHypertext* hypertext = atspi_accessible_get_hypertext_iface(accessible);
    QString result;
    gint offset = start;
    for (const char32_t c : raw.toUcs4()) {
        if (c != kEmbeddedObject) {
            result += QString::fromUcs4(&c, 1);
            ++offset;
            continue;
        }
        if (hypertext && depth < kMaximumEmbeddingDepth && budget.objects-- > 0) {
            const gint index = atspi_hypertext_get_link_index(hypertext, offset, nullptr);
            AtspiHyperlink* link = index >= 0 ? atspi_hypertext_get_link(hypertext, index, nullptr) : nullptr;
            AtspiAccessible* object = link ? atspi_hyperlink_get_object(link, 0, nullptr) : nullptr;
            if (object) {
                const bool block = isBlockRole(atspi_accessible_get_role(object, nullptr));
                const QString inner = embeddedText(object, depth + 1, budget);
                if (block && !result.isEmpty() && !result.endsWith(u'\n')) {
                    result += u'\n';
                }
                result += inner;
                if (block) {
                    result += u'\n';
                }
                g_object_unref(object);
            }
            if (link) {
                g_object_unref(link);
            }
        }
        ++offset;
    }
    if (hypertext) {
        g_object_unref(hypertext);
    }
    budget.characters -= result.size();
    return result;
}

} // namespace

ax::Read AtspiElement::selectedText() const
{
    const ax::Read range = selectedRange();
    if (!range.hasValue()) {
        return range;
    }
    const QPoint bounds = std::get<ax::OpaqueValue>(range.value).payload.toPoint();
    AtspiText* text = atspi_accessible_get_text_iface(accessible_.get());
    if (!text) {
        return {ax::Error::attributeUnsupported, {}};
    }
    GError* error = nullptr;
    ExpansionBudget budget;
    QString selected = expandedText(accessible_.get(), text, bounds.x(), bounds.y(), 0, budget, &error);
    g_object_unref(text);
    const auto code = errorOf(error);
    return code == ax::Error::success ? ok(selected) : ax::Read{code, {}};
}

ax::Read AtspiElement::extents(bool position) const
{
    AtspiComponent* component = atspi_accessible_get_component_iface(accessible_.get());
    if (!component) {
        return {ax::Error::attributeUnsupported, {}};
    }
    GError* error = nullptr;
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(component);
    const auto code = errorOf(error);
    if (code != ax::Error::success || !rect) {
        return {code == ax::Error::success ? ax::Error::noValue : code, {}};
    }
    const QRectF box(rect->x, rect->y, rect->width, rect->height);
    g_free(rect);
    if (position) {
        return ok(box.topLeft());
    }
    return ok(box.size());
}

// A web document's address (Firefox calls it "DocURL", Chromium "URI"), or
// a link's target. Chromium answers document questions on every element of
// a page: only documents give their address.
ax::Read AtspiElement::url() const
{
    GError* roleError = nullptr;
    const AtspiRole ownRole = atspi_accessible_get_role(accessible_.get(), &roleError);
    if (const auto code = errorOf(roleError); code != ax::Error::success) {
        return {code, {}};
    }
    const bool isDocument = ownRole == ATSPI_ROLE_DOCUMENT_WEB || ownRole == ATSPI_ROLE_DOCUMENT_FRAME
        || ownRole == ATSPI_ROLE_DOCUMENT_TEXT || ownRole == ATSPI_ROLE_DOCUMENT_EMAIL
        || ownRole == ATSPI_ROLE_DOCUMENT_PRESENTATION || ownRole == ATSPI_ROLE_DOCUMENT_SPREADSHEET;
    AtspiDocument* document = isDocument ? atspi_accessible_get_document_iface(accessible_.get()) : nullptr;
    if (document) {
        for (const char* key : {"DocURL", "URI"}) {
            GError* error = nullptr;
            QString address = takeString(atspi_document_get_document_attribute_value(
                document, const_cast<gchar*>(key), &error));
            const auto code = errorOf(error);
            if (code != ax::Error::success) {
                g_object_unref(document);
                return {code, {}};
            }
            if (!address.isEmpty()) {
                g_object_unref(document);
                return ok(ax::UrlValue{address});
            }
        }
        g_object_unref(document);
    }
    if (AtspiHyperlink* link = atspi_accessible_get_hyperlink(accessible_.get())) {
        GError* error = nullptr;
        QString address = takeString(atspi_hyperlink_get_uri(link, 0, &error));
        g_object_unref(link);
        const auto code = errorOf(error);
        if (code == ax::Error::success && !address.isEmpty()) {
            return ok(ax::UrlValue{address});
        }
    }
    return {ax::Error::noValue, {}};
}

// An office document inside the window (never a web page: a browser's
// address is its page's), asked of the application in one request.
ax::ElementRef AtspiElement::documentByCollection() const
{
    if (!answersCollectionQueriesSafely(accessible_.get())) {
        return nullptr;
    }
    AtspiCollection* collection = atspi_accessible_get_collection_iface(accessible_.get());
    if (!collection) {
        return nullptr;
    }
    GArray* roles = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
    for (const AtspiRole role : {ATSPI_ROLE_DOCUMENT_TEXT, ATSPI_ROLE_DOCUMENT_SPREADSHEET,
                                 ATSPI_ROLE_DOCUMENT_PRESENTATION, ATSPI_ROLE_DOCUMENT_FRAME}) {
        g_array_append_val(roles, role);
    }
    GRef<AtspiMatchRule> rule(atspi_match_rule_new(nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
                                                   ATSPI_Collection_MATCH_NONE, roles, ATSPI_Collection_MATCH_ANY,
                                                   nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    g_array_free(roles, TRUE);
    GError* error = nullptr;
    GArray* matches =
        atspi_collection_get_matches(collection, rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
    g_object_unref(collection);
    const bool answered = errorOf(error) == ax::Error::success;
    AtspiAccessible* found = nullptr;
    if (matches) {
        for (guint i = 0; i < matches->len; ++i) {
            AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, i);
            if (match && !found && answered) {
                found = match;
            } else if (match) {
                g_object_unref(match);
            }
        }
        g_array_free(matches, TRUE);
    }
    return found ? wrap(found) : nullptr;
}

// The file a window shows: the address its office document tells (LibreOffice
// names it "DocURL" or "URI"), else the file its title names, tied to a path
// by what its process says of itself.
ax::Read AtspiElement::document() const
{
    std::unique_lock guard(atspiLock());
    applyTimeout();
    GError* roleError = nullptr;
    const AtspiRole ownRole = atspi_accessible_get_role(accessible_.get(), &roleError);
    if (const auto code = errorOf(roleError); code != ax::Error::success) {
        return {code, {}};
    }
    if (ownRole != ATSPI_ROLE_FRAME && ownRole != ATSPI_ROLE_WINDOW && ownRole != ATSPI_ROLE_DIALOG) {
        return {ax::Error::attributeUnsupported, {}};
    }
    if (const ax::ElementRef inner = documentByCollection()) {
        const ax::Read address = static_cast<const AtspiElement*>(inner.get())->url();
        if (address.hasValue()) {
            return address;
        }
    }
    GError* error = nullptr;
    const QString title = takeString(atspi_accessible_get_name(accessible_.get(), &error));
    if (const auto code = errorOf(error); code != ax::Error::success) {
        return {code, {}};
    }
    error = nullptr;
    const auto pid = static_cast<qint32>(atspi_accessible_get_process_id(accessible_.get(), &error));
    if (const auto code = errorOf(error); code != ax::Error::success) {
        return {code, {}};
    }
    guard.unlock();
    if (const auto path = DocumentFiles::system().fileOf(pid, title)) {
        return ok(ax::UrlValue{QUrl::fromLocalFile(*path).toString(QUrl::FullyEncoded)});
    }
    return {ax::Error::noValue, {}};
}

ax::Read AtspiElement::elementAtPosition(float x, float y) const
{
    std::lock_guard guard(atspiLock());
    applyTimeout();
    // Applications have no extents: ask each window, then go down to the
    // deepest element under the point.
    const ax::Read kids = childrenList();
    if (!kids.hasValue()) {
        return kids;
    }
    for (const auto& window : std::get<std::vector<ax::ElementRef>>(kids.value)) {
        AtspiAccessible* current = static_cast<const AtspiElement*>(window.get())->accessible_.get();
        g_object_ref(current);
        bool found = false;
        for (int depth = 0; depth < 64; ++depth) {
            AtspiComponent* component = atspi_accessible_get_component_iface(current);
            if (!component) {
                break;
            }
            if (depth == 0) {
                if (!atspi_component_contains(component, static_cast<gint>(x), static_cast<gint>(y),
                                              ATSPI_COORD_TYPE_SCREEN, nullptr)) {
                    g_object_unref(component);
                    break;
                }
                found = true;
            }
            AtspiAccessible* inner = atspi_component_get_accessible_at_point(
                component, static_cast<gint>(x), static_cast<gint>(y), ATSPI_COORD_TYPE_SCREEN, nullptr);
            g_object_unref(component);
            if (!inner) {
                break;
            }
            g_object_unref(current);
            current = inner;
        }
        if (found) {
            return ok(wrap(current));
        }
        g_object_unref(current);
    }
    return {ax::Error::noValue, {}};
}

bool AtspiElement::isEqual(const ax::Element& other) const
{
    const auto* element = dynamic_cast<const AtspiElement*>(&other);
    return element && element->identity() == identity();
}

// Stands for a process without an accessible application: every read fails.
class MissingElement final : public ax::Element {
public:
    ax::Read attribute(const QString&) const override { return {ax::Error::invalidElement, {}}; }
    ax::Read parameterizedAttribute(const QString&, const ax::Value&) const override
    {
        return {ax::Error::invalidElement, {}};
    }
    std::optional<QStringList> attributeNames() const override { return std::nullopt; }
    ax::Read elementAtPosition(float, float) const override { return {ax::Error::invalidElement, {}}; }
    void setMessagingTimeout(double) override {}
    bool isEqual(const ax::Element& other) const override { return &other == this; }
    std::size_t hashValue() const override { return std::hash<const void*>()(this); }
};

} // namespace

void AtspiAccessibility::prepareProcess()
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
    }
}

AtspiAccessibility::AtspiAccessibility()
{
    static std::once_flag warned;
    std::call_once(warned, [] {
        const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(qApp ? qApp->thread() : nullptr);
        if (dispatcher && dispatcher->inherits("QEventDispatcherGlib")) {
            qCWarning(selection::selectionLog) << "Qt runs GLib's main loop: reading other applications will wait out time-outs;"
                                  " call AtspiAccessibility::prepareProcess() before the application object is made";
        }
    });
    std::unique_lock initGuard(atspiLock());
    const int status = atspi_init();
    initGuard.unlock();
    initialized_ = status == 0 || status == 1;
    // AT-SPI attaches its bus connection to GLib's default context, which
    // Qt's main thread runs: the main thread would then take the replies of
    // the calls made on worker threads, and each such call would wait out its
    // whole time-out. A context of its own that nobody runs keeps the replies
    // for the thread that waits for them (this process listens to no events).
    static std::once_flag once;
    std::call_once(once, [this] {
        if (initialized_) {
            std::lock_guard guard(atspiLock());
            GMainContext* context = g_main_context_new();
            atspi_set_main_context(context);
            // Only the tracker's thread runs this context, and only while no
            // reader is waiting for a reply on it (both hold atspiLock).
            FocusTracker::instance().start(context);
        }
    });
}

bool AtspiAccessibility::isProcessTrusted() const
{
    if (!initialized_) {
        return false;
    }
    std::lock_guard guard(atspiLock());
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    return desktop != nullptr;
}

ax::ElementRef AtspiAccessibility::applicationElement(qint32 processIdentifier) const
{
    auto timeout = std::make_shared<int>(1500);
    std::lock_guard guard(atspiLock());
    if (initialized_ && processIdentifier > 0) {
        GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
        if (desktop) {
            const gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
            for (gint i = 0; i < count; ++i) {
                AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop.get(), i, nullptr);
                if (!application) {
                    continue;
                }
                if (static_cast<qint32>(atspi_accessible_get_process_id(application, nullptr)) == processIdentifier) {
                    return AtspiElement::make(application, timeout);
                }
                g_object_unref(application);
            }
        }
    }
    return std::make_shared<MissingElement>();
}

} // namespace tt::platform
