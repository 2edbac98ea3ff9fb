/*
 * Serves a tray menu over D-Bus through the dbusmenu interface. DBusMenu builds a tree of numbered
 * nodes from the source's MenuRow list, and a private adaptor puts the protocol's methods,
 * properties and signals on the bus, checking each id before passing the call to the menu. Ids
 * follow keys made from each row's kind and text along its parent's path, so a row keeps its id
 * across rebuilds, and renewShifted gives fresh ids to items that a removal and an insertion would
 * shift. update() compares the new tree with the old one, signalling changed properties and, with
 * a new revision, changed layouts. Clicks go back to the source or raise windowRequested.
 */
#include "tray/dbus_menu.h"

#include <QDBusAbstractAdaptor>
#include <QDBusError>
#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include "catalogue/setting.h"

namespace bipanel {

namespace {

using Kind = MenuRow::Kind;

// The not-found cause runs to a couple of hundred characters; hosts show each item on one line.
constexpr qsizetype kCauseLineLength = 40;

// Property names as the dbusmenu protocol defines them.
const QString kLabel = QStringLiteral("label");
const QString kEnabled = QStringLiteral("enabled");
const QString kType = QStringLiteral("type");
const QString kToggleType = QStringLiteral("toggle-type");
const QString kToggleState = QStringLiteral("toggle-state");
const QString kChildrenDisplay = QStringLiteral("children-display");
const QString kShortcut = QStringLiteral("shortcut");
const QString kSubmenu = QStringLiteral("submenu");

// An underscore in a label marks the access key; a literal one is doubled.
QString label(const QString& text) {
    // "a_b" becomes "a__b", so a host shows the underscore instead of marking b as the access key.
    QString escaped = text;
    return escaped.replace(u'_', QStringLiteral("__"));
}

// Greedy wrap: a word joins the line while line, space and word fit in kCauseLineLength; a longer
// word stands alone, unbroken. Runs of spaces are dropped. With 4-letter words, eight fit (39
// characters) and a ninth would make 44, so each line holds eight.
QStringList wrapped(const QString& cause) {
    QStringList lines;
    QString line;
    for (const QString& word : cause.split(u' ', Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > kCauseLineLength) {
            lines << line;
            line = word;
        } else {
            line = line.isEmpty() ? word : line + u' ' + word;
        }
    }
    if (!line.isEmpty()) {
        lines << line;
    }
    return lines;
}

// Only properties that differ from the protocol's defaults are set, so enabled appears only when
// false; a separator carries its type alone.
QVariantMap propertiesOf(const MenuRow& row) {
    if (row.kind == Kind::Separator) {
        return {{kType, QStringLiteral("separator")}};
    }
    QVariantMap properties{{kLabel, label(row.text)}};
    if (!row.enabled) {
        properties[kEnabled] = false;
    }
    switch (row.kind) {
        case Kind::Toggle:
            properties[kToggleType] = QStringLiteral("checkmark");
            // Toggle state 1 is on, 0 is off.
            properties[kToggleState] = row.checked ? 1 : 0;
            break;
        case Kind::Entry:
        case Kind::Value:
            properties[kToggleType] = QStringLiteral("radio");
            properties[kToggleState] = row.checked ? 1 : 0;
            break;
        case Kind::Options:
        case Kind::Slider:
        // These rows open a submenu of their children.
        case Kind::Holder:
            properties[kChildrenDisplay] = kSubmenu;
            break;
        case Kind::Quit:
            // A list of key combinations, each a list of modifier and key names.
            properties[kShortcut] = QVariant::fromValue(
                QList<QStringList>{{QStringLiteral("Control"), QStringLiteral("q")}});
            break;
        default:
            break;
    }
    return properties;
}

// What a row is, within its parent: the key its id follows from.
QString keyOf(const MenuRow& row) {
    // Headers, lines and holders are keyed by text, options and sliders by setting id, values by
    // the value itself; a header whose text changes therefore gets a new id.
    switch (row.kind) {
        case Kind::Header:
            return QStringLiteral("header:") + row.text;
        case Kind::Line:
            return QStringLiteral("line:") + row.text;
        case Kind::Toggle:
            return QStringLiteral("toggle");
        case Kind::Options:
        case Kind::Slider:
            return QStringLiteral("row:") + QString::fromStdString(row.setting->id);
        case Kind::Entry:
        case Kind::Value:
            return QStringLiteral("value:%1").arg(*row.value);
        case Kind::Holder:
            return QStringLiteral("holder:") + row.text;
        case Kind::Quit:
            return QStringLiteral("quit");
        case Kind::Window:
            return QStringLiteral("window");
        case Kind::Cause:
        case Kind::Separator:
            break;  // numbered by the caller
    }
    return {};
}

// The protocol's interface on the bus, handing every call on to the menu.
class DBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

  public:
    // Relays DBusMenu's signals of the same signatures, so what the menu emits goes out on the
    // bus.
    explicit DBusMenuAdaptor(DBusMenu* menu) : QDBusAbstractAdaptor(menu), menu_(menu) {
        setAutoRelaySignals(true);
    }

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

  public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   bipanel::DBusMenuLayout& layout) {
        // For a bus call, known() has already sent an InvalidArgs error reply, so the returned 0
        // is not what the caller receives.
        if (!known(parentId)) {
            return 0;
        }
        return menu_->getLayout(parentId, recursionDepth, propertyNames, layout);
    }
    // Unknown ids are left out of the answer rather than failing the call.
    QList<bipanel::DBusMenuItem> GetGroupProperties(const QList<int>& ids,
                                                    const QStringList& propertyNames) {
        return menu_->getGroupProperties(ids, propertyNames);
    }
    QDBusVariant GetProperty(int id, const QString& name) {
        if (!known(id)) {
            return {};
        }
        return menu_->getProperty(id, name);
    }
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp) {
        if (known(id)) {
            menu_->handleEvent(id, eventId, data, timestamp);
        }
    }
    // Unknown ids are listed; when none is known, the call is an error.
    QList<int> EventGroup(const QList<bipanel::DBusMenuEvent>& events) {
        // Events on known ids are handled even when others are unknown; only when every id is
        // unknown does known() on the first turn the call into an error. An empty list is no
        // error.
        const QList<int> unknown = menu_->eventGroup(events);
        if (!unknown.isEmpty() && unknown.size() == events.size()) {
            known(unknown.first());
        }
        return unknown;
    }
    bool AboutToShow(int id) {
        if (!known(id)) {
            return false;
        }
        return menu_->aboutToShow(id);
    }
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        const QList<int> needUpdate = menu_->aboutToShowGroup(ids, idErrors);
        if (!idErrors.isEmpty() && idErrors.size() == ids.size()) {
            known(idErrors.first());
        }
        return needUpdate;
    }

  signals:
    void LayoutUpdated(uint revision, int parent);
    void ItemsPropertiesUpdated(const QList<bipanel::DBusMenuItem>& updated,
                                const QList<bipanel::DBusMenuItemKeys>& removed);
    void ItemActivationRequested(int id, uint timestamp);

  private:
    bool known(int id) { return menu_->known(id); }

    DBusMenu* menu_;
};

}  // namespace

const QString DBusMenu::kPath = QStringLiteral("/MenuBar");

// The adaptor is a QObject child of the menu; the first update() builds the tree before any host
// asks and emits nothing, having no old tree.
DBusMenu::DBusMenu(MenuSource& source, QObject* parent) : QObject(parent), source_(source) {
    registerDBusMenuTypes();
    new DBusMenuAdaptor(this);
    update();
}

// A miss during a bus call also sends an InvalidArgs error naming the id.
bool DBusMenu::known(int id) {
    if (has(id)) {
        return true;
    }
    // Qt hands the call's context to the object the adaptor serves.
    if (calledFromDBus()) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item %1").arg(id));
    }
    return false;
}

// A known key gets back its id; a new key takes the next number after lastId_, so numbers handed
// out only increase.
int DBusMenu::idFor(const QString& key) {
    auto it = ids_.find(key);
    if (it == ids_.end()) {
        it = ids_.insert(key, ++lastId_);
    }
    return it.value();
}

void DBusMenu::addNodes(const std::vector<MenuRow>& rows, const QString& parentKey, int parent,
                        std::map<int, Node>& nodes) {
    // Counted across every cause row of this parent, so their keys stay distinct.
    int causeLines = 0;
    std::set<QString> separatorKeys;
    for (auto at = rows.begin(); at != rows.end(); ++at) {
        const MenuRow& row = *at;
        if (row.kind == Kind::Cause) {
            // One inert item a line.
            for (const QString& line : wrapped(row.text)) {
                // Keyed by position ("/cause:0", "/cause:1"), so a line keeps its id when its text
                // changes; each line shows as a disabled Line row whose node points at the cause
                // row.
                const int id = idFor(parentKey + QStringLiteral("/cause:%1").arg(causeLines++));
                nodes[parent].children.push_back(id);
                nodes[id] = {
                    propertiesOf(MenuRow{.kind = Kind::Line, .text = line, .enabled = false}),
                    {},
                    &row};
            }
            continue;
        }
        QString key = keyOf(row);
        if (row.kind == Kind::Separator) {
            // Named for the row it opens, not counted: the one before the Picture section must
            // not take the id of the one before Quit when the busy line replaces the sections.
            // Hosts that place items by index and drop moves (GNOME's AppIndicator extension)
            // would otherwise leave it where the other one was, hidden next to a separator.
            const auto next = std::next(at);
            key = QStringLiteral("separator:") + (next == rows.end() ? QString() : keyOf(*next));
            // Two separators at the end both start as "separator:"; the second becomes
            // "separator:+".
            while (!separatorKeys.insert(key).second) {
                key += u'+';  // two in a row, or before rows without a key of their own
            }
        }
        // The key includes the parent's full key, so the same row under two parents gets two ids.
        key = parentKey + u'/' + key;
        const int id = idFor(key);
        nodes[parent].children.push_back(id);
        nodes[id] = {propertiesOf(row), {}, &row};
        addNodes(row.children, key, id, nodes);
    }
}

// For each parent whose children changed, finds the first old child now gone; kept children after
// it moved up. When a new child appears at or after the first moved one, the moved ones get fresh
// ids, so hosts that ignore moves see them as new. Old [a,b,c], new [a,c,d]: c moved and d follows
// it, so c is renewed. New [a,d,c]: d comes before c, so nothing is renewed.
bool DBusMenu::renewShifted(const std::map<int, Node>& nodes) {
    bool renewed = false;
    for (const auto& [id, node] : nodes) {
        const auto before = nodes_.find(id);
        if (before == nodes_.end() || before->second.children == node.children) {
            continue;
        }
        const std::vector<int>& was = before->second.children;
        const std::set<int> stays(node.children.begin(), node.children.end());
        const auto gone =
            std::find_if(was.begin(), was.end(), [&](int c) { return !stays.count(c); });
        if (gone == was.end()) {
            continue;  // only new items: each goes in at its index, nothing shifts
        }
        std::set<int> shifted;
        std::copy_if(std::next(gone), was.end(), std::inserter(shifted, shifted.end()),
                     [&](int c) { return stays.count(c) != 0; });
        const std::set<int> had(was.begin(), was.end());
        bool seen = false;
        bool newAfter = false;
        for (const int child : node.children) {
            seen = seen || shifted.count(child) != 0;
            newAfter = newAfter || (seen && !had.count(child));
        }
        if (!newAfter) {
            continue;
        }
        for (const int child : shifted) {
            // The key stays but takes a new number, so the rebuild puts a new node in its place.
            ids_[ids_.key(child)] = ++lastId_;
        }
        renewed = true;
    }
    return renewed;
}

// Rebuilds a second time when renewShifted changed ids, since the first pass used the old ones.
// Returns whether anything was signalled.
bool DBusMenu::update() {
    // Hosts that draw this menu cannot hold a slider: one row opens the window that can.
    std::vector<MenuRow> rows = withWindowRow(source_.menuRows());
    std::map<int, Node> nodes;
    // Node 0 is the protocol's root; it holds the top rows as a submenu.
    nodes[0].properties = {{kChildrenDisplay, kSubmenu}};
    addNodes(rows, QString(), 0, nodes);
    if (renewShifted(nodes)) {
        nodes.clear();
        nodes[0].properties = {{kChildrenDisplay, kSubmenu}};
        addNodes(rows, QString(), 0, nodes);
    }
    // Moving the vector keeps its elements where they are: the nodes' rows stay valid.
    std::map<int, Node> old = std::exchange(nodes_, std::move(nodes));
    rows_ = std::move(rows);
    if (old.empty()) {
        return true;  // the first build: no host has seen anything yet
    }

    // Both maps are sorted by id, so comparing them pair by pair finds any added, removed or
    // reordered item.
    bool sameItems = old.size() == nodes_.size();
    for (auto o = old.begin(), n = nodes_.begin(); sameItems && o != old.end(); ++o, ++n) {
        sameItems = o->first == n->first && o->second.children == n->second.children;
    }

    // The changed properties of the items that stay, told even with a new layout: hosts may
    // read only the items' types from a layout and keep the texts they had (GNOME's
    // AppIndicator extension does).
    QList<DBusMenuItem> updated;
    QList<DBusMenuItemKeys> removed;
    for (const auto& [id, node] : nodes_) {
        const auto o = old.find(id);
        // New items are skipped: hosts read them from the new layout.
        if (o == old.end()) {
            continue;
        }
        const QVariantMap& before = o->second.properties;
        const QVariantMap& after = node.properties;
        QVariantMap changed;
        for (auto p = after.begin(); p != after.end(); ++p) {
            // A property missing before reads as an invalid QVariant, so a new one counts as
            // changed.
            if (before.value(p.key()) != p.value()) {
                changed.insert(p.key(), p.value());
            }
        }
        QStringList gone;
        for (auto p = before.begin(); p != before.end(); ++p) {
            if (!after.contains(p.key())) {
                gone << p.key();
            }
        }
        if (!changed.isEmpty()) {
            updated.append({id, changed});
        }
        if (!gone.isEmpty()) {
            removed.append({id, gone});
        }
    }
    if (!updated.isEmpty() || !removed.isEmpty()) {
        emit ItemsPropertiesUpdated(updated, removed);
    }
    if (!sameItems) {
        // 0 as the parent means the whole menu may have changed.
        emit LayoutUpdated(++revision_, 0);
    }
    return !sameItems || !updated.isEmpty() || !removed.isEmpty();
}

QVariantMap DBusMenu::filtered(const QVariantMap& properties, const QStringList& names) {
    // An empty list asks for every property; names the item lacks are skipped.
    if (names.isEmpty()) {
        return properties;
    }
    QVariantMap kept;
    for (const QString& name : names) {
        if (const auto it = properties.find(name); it != properties.end()) {
            kept.insert(name, it.value());
        }
    }
    return kept;
}

DBusMenuLayout DBusMenu::layoutOf(int id, int depth, const QStringList& names) const {
    // at(): callers check the id first.
    const Node& node = nodes_.at(id);
    DBusMenuLayout layout{id, filtered(node.properties, names), {}};
    if (depth == 0) {
        return layout;
    }
    for (const int child : node.children) {
        // A negative depth means no limit and stays negative all the way down; 1 gives the item
        // and its direct children.
        layout.children.append(layoutOf(child, depth < 0 ? depth : depth - 1, names));
    }
    return layout;
}

uint DBusMenu::getLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                         DBusMenuLayout& layout) {
    // An unknown parent gets an empty layout, though the revision is still returned.
    layout = has(parentId) ? layoutOf(parentId, recursionDepth, propertyNames) : DBusMenuLayout{};
    return revision_;
}

QList<DBusMenuItem> DBusMenu::getGroupProperties(const QList<int>& ids,
                                                 const QStringList& propertyNames) {
    QList<DBusMenuItem> items;
    for (const int id : ids) {
        if (const auto it = nodes_.find(id); it != nodes_.end()) {
            items.append({id, filtered(it->second.properties, propertyNames)});
        }
    }
    return items;
}

QDBusVariant DBusMenu::getProperty(int id, const QString& name) {
    const auto it = nodes_.find(id);
    // An unknown id or property gives an empty variant.
    return QDBusVariant(it == nodes_.end() ? QVariant() : it->second.properties.value(name));
}

void DBusMenu::handleEvent(int id, const QString& eventId, const QDBusVariant& /*data*/,
                           uint /*timestamp*/) {
    const auto it = nodes_.find(id);
    if (it == nodes_.end()) {
        return;
    }
    // Only items built from a row act on a click; the root has none.
    if (eventId == QLatin1String("clicked") && it->second.row) {
        // A copy: what it does may rebuild the rows.
        const MenuRow row = *it->second.row;
        if (row.kind == Kind::Window) {
            emit windowRequested();
        } else {
            source_.activate(row);
        }
    } else if (id == 0 && eventId == QLatin1String("opened")) {
        update();
    } else if (id == 0 && eventId == QLatin1String("closed")) {
        source_.menuDidClose();
    }
}

QList<int> DBusMenu::eventGroup(const QList<DBusMenuEvent>& events) {
    QList<int> unknown;
    for (const DBusMenuEvent& e : events) {
        if (has(e.id)) {
            handleEvent(e.id, e.eventId, e.data, e.timestamp);
        } else {
            unknown.append(e.id);
        }
    }
    return unknown;
}

bool DBusMenu::aboutToShow(int id) {
    if (!has(id)) {
        return false;
    }
    // True only when the layout changed; property changes have already been signalled by update().
    const uint before = revision_;
    update();
    return revision_ != before;
}

QList<int> DBusMenu::aboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    QList<int> needUpdate;
    idErrors.clear();
    bool rebuilt = false;
    for (const int id : ids) {
        if (!has(id)) {
            idErrors.append(id);
            continue;
        }
        // One rebuild for the group; every item shown asks for the new layout if it changed.
        if (!rebuilt) {
            rebuilt = true;
            // If this rebuild leaves the layout as it was, needUpdate stays empty and no later id
            // is added. Ids [5, 99, 7] with 99 unknown and a changed layout give [5, 7], with 99
            // in idErrors.
            if (!aboutToShow(id)) {
                continue;
            }
            needUpdate.append(id);
        } else if (!needUpdate.isEmpty()) {
            needUpdate.append(id);
        }
    }
    return needUpdate;
}

}  // namespace bipanel

#include "dbus_menu.moc"
