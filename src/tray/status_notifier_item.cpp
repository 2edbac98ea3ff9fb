#include "tray/status_notifier_item.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QScreen>
#include <QtEndian>

#include "tray/dbus_menu.h"

namespace bipanel {

using SniPixmaps = QList<SniPixmap>;

// The tool tip's (icon name, icon pixmaps, title, text).
struct SniToolTip {
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString text;
};

}  // namespace bipanel

Q_DECLARE_METATYPE(bipanel::SniPixmap)
Q_DECLARE_METATYPE(bipanel::SniToolTip)

namespace bipanel {

QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& pixmap) {
    out.beginStructure();
    out << pixmap.width << pixmap.height << pixmap.data;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniPixmap& pixmap) {
    in.beginStructure();
    in >> pixmap.width >> pixmap.height >> pixmap.data;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& tip) {
    out.beginStructure();
    out << tip.iconName << tip.pixmaps << tip.title << tip.text;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& tip) {
    in.beginStructure();
    in >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    in.endStructure();
    return in;
}

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// The sizes hosts pick from, in device pixels: 16, 22 and 24, and each at scale 2.
constexpr int kPixmapSizes[] = {16, 22, 24, 32, 44, 48};

// Hosts give points in the X server's pixels; Qt's windows are placed in logical pixels, which
// differ when Qt scales for a high-density screen. A screen keeps its top-left corner in the
// server's pixels and scales from there.
QPoint logicalPoint(QPoint device) {
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect logical = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        const QRect native(logical.topLeft(), logical.size() * ratio);
        if (native.contains(device)) {
            return logical.topLeft() + (device - logical.topLeft()) / ratio;
        }
    }
    return device;
}

}  // namespace

// The org.kde.StatusNotifierItem interface of one item whose host asks it to open its menu: no
// Menu property, which such hosts would show instead of asking.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(bipanel::SniPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(bipanel::SniPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(bipanel::SniPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(bipanel::SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)

  public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item)
        : QDBusAbstractAdaptor(item), item_(item) {}

    QString category() const { return QStringLiteral("Hardware"); }
    QString id() const { return QCoreApplication::applicationName(); }
    QString title() const { return QGuiApplication::applicationDisplayName(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString empty() const { return {}; }
    QString iconName() const { return item_->icon().name(); }
    SniPixmaps iconPixmap() const { return item_->pixmaps(); }
    SniPixmaps noPixmaps() const { return {}; }
    SniToolTip toolTip() const { return {{}, {}, item_->toolTip(), {}}; }
    bool itemIsMenu() const { return item_->itemIsMenu(); }

  public slots:
    void Activate(int x, int y) { item_->hostActivated(x, y); }
    void ContextMenu(int x, int y) { item_->hostClicked(x, y); }
    // The middle button, and the wheel: nothing to do.
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString&) {}

  signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

  private:
    StatusNotifierItem* item_;
};

// The interface of an item whose host shows the exported menu: the same, naming the menu.
class MenuStatusNotifierItemAdaptor : public StatusNotifierItemAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

  public:
    using StatusNotifierItemAdaptor::StatusNotifierItemAdaptor;

    QDBusObjectPath menu() const { return QDBusObjectPath(DBusMenu::kPath); }
};

SniPixmap sniPixmap(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    SniPixmap pixmap{argb.width(), argb.height(), {}};
    pixmap.data.resize(static_cast<qsizetype>(argb.width()) * argb.height() * 4);
    char* out = pixmap.data.data();
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            qToBigEndian(row[x], out);
            out += 4;
        }
    }
    return pixmap;
}

const QString StatusNotifierItem::kPath = QStringLiteral("/StatusNotifierItem");

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, bool itemIsMenu, RegisterAs registerAs,
                                       QObject* parent)
    : TrayItem(parent), bus_(std::move(bus)), itemIsMenu_(itemIsMenu), registerAs_(registerAs) {
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
    if (itemIsMenu_) {
        new MenuStatusNotifierItemAdaptor(this);
    } else {
        new StatusNotifierItemAdaptor(this);
    }
}

StatusNotifierItem::~StatusNotifierItem() {
    // A connection that never reached a bus has nothing to take back (and Qt would crash on
    // the attempt).
    if (!service_.isEmpty() && bus_.isConnected()) {
        bus_.unregisterObject(kPath);
        if (menu_) {
            bus_.unregisterObject(DBusMenu::kPath);
        }
        bus_.unregisterService(service_);
    }
}

void StatusNotifierItem::show(const QIcon& icon, const QString& toolTip) {
    icon_ = icon;
    toolTip_ = toolTip;
    pixmaps_.clear();
    for (const int size : kPixmapSizes) {
        pixmaps_.append(sniPixmap(icon.pixmap(QSize(size, size), 1.0).toImage()));
    }
    auto* adaptor = findChild<StatusNotifierItemAdaptor*>();
    if (!service_.isEmpty()) {
        emit adaptor->NewIcon();
        emit adaptor->NewToolTip();
        return;
    }
    // A name of its own, as the protocol suggests: process id and instance number.
    service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(::getpid());
    if (!bus_.registerObject(kPath, this, QDBusConnection::ExportAdaptors) ||
        (menu_ && !bus_.registerObject(DBusMenu::kPath, menu_, QDBusConnection::ExportAdaptors)) ||
        !bus_.registerService(service_)) {
        qWarning("bipanel: cannot put the tray icon on the session bus: %s",
                 qPrintable(bus_.lastError().message()));
    }
    watcher_ = new QDBusServiceWatcher(kWatcherService, bus_,
                                       QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this,
            &StatusNotifierItem::registerWithWatcher);
    registerWithWatcher();
}

QIcon StatusNotifierItem::icon() const {
    return icon_;
}

QRect StatusNotifierItem::geometry() const {
    return {};
}

QString StatusNotifierItem::service() const {
    return service_;
}

void StatusNotifierItem::offerMenu() {
    if (itemIsMenu_ || menuOffered_) {
        return;
    }
    menuOffered_ = true;
    delete findChild<StatusNotifierItemAdaptor*>();
    new MenuStatusNotifierItemAdaptor(this);
}

void StatusNotifierItem::exportMenu(MenuSource& source) {
    if ((itemIsMenu_ || menuOffered_) && !menu_) {
        menu_ = new DBusMenu(source, this);
        connect(menu_, &DBusMenu::windowRequested, this, &TrayItem::windowRequested);
    }
}

void StatusNotifierItem::menuChanged() {
    if (menu_) {
        menu_->update();
    }
}

void StatusNotifierItem::hostClicked(int x, int y) {
    if (itemIsMenu_) {
        return;  // the host shows the exported menu
    }
    // Some hosts send (0, 0) when they do not know: a null point, the pointer stands in.
    const QPoint device(x, y);
    emit clicked(device.isNull() ? device : logicalPoint(device));
}

void StatusNotifierItem::hostActivated(int x, int y) {
    if (itemIsMenu_) {
        emit windowRequested();
        return;
    }
    hostClicked(x, y);
}

void StatusNotifierItem::registerWithWatcher() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                       QStringLiteral("RegisterStatusNotifierItem"));
    // The unique name stands for the item at the protocol's own path, kPath.
    call << (registerAs_ == RegisterAs::UniqueName ? bus_.baseService() : service_);
    bus_.asyncCall(call);
}

}  // namespace bipanel

#include "status_notifier_item.moc"
