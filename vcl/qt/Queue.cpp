// The window's thread under Qt: the wake-up of the call queue, and which thread it is.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include "vcl/Platform.h"

namespace {

const QEvent::Type kRunQueued = static_cast<QEvent::Type>(QEvent::registerEventType());

// Qt hands it only our run events: it is private to this file and registered-type events
// reach customEvent. The event object is never looked at here: it was made on the queueing
// thread and is passed on by Qt's own locking, which the thread sanitizer cannot see.
class QueueDispatcher : public QObject {
protected:
    void customEvent(QEvent*) override { vcl::detail::RunOneQueued(); }
};

QueueDispatcher* dispatcher = nullptr; // lives on the window's thread; never destroyed

} // namespace

namespace vcl::detail {

bool PostQueueWake() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    if (dispatcher == nullptr) {
        // Made on whatever thread queues first (under the queue's lock), then handed to the
        // window's thread, which is where its events must be delivered.
        dispatcher = new QueueDispatcher;
        if (dispatcher->thread() != app->thread()) dispatcher->moveToThread(app->thread());
    }
    QCoreApplication::postEvent(dispatcher, new QEvent(kRunQueued));
    return true;
}

bool OnWindowThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

} // namespace vcl::detail
