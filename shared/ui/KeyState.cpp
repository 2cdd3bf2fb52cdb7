/*
 * Records which keys and mouse buttons are down as Qt events pass through an application-wide
 * filter, and answers queries from that record. The filter sees input only after install() has run
 * with an application object present; setKeyDown() can change the key set without it. Queries and
 * updates take the same mutex.
 */
#include "ui/KeyState.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace halvane
{

KeyState& KeyState::instance()
{
    static KeyState* state = new KeyState; // lives as long as the application's filters
    return *state;
}

void KeyState::install()
{
    // Without an application object m_installed stays false, so a later call can still install the
    // filter.
    if (m_installed || !QCoreApplication::instance())
        return;
    QCoreApplication::instance()->installEventFilter(this);
    m_installed = true;
}

bool KeyState::isKeyDown(int qtKey) const
{
    std::lock_guard lock(m_lock);
    return m_keys.count(qtKey) != 0;
}

bool KeyState::isMouseButtonDown(Qt::MouseButton button) const
{
    std::lock_guard lock(m_lock);
    return m_buttons.testFlag(button);
}

void KeyState::setKeyDown(int qtKey, bool down)
{
    std::lock_guard lock(m_lock);
    if (down)
        m_keys.insert(qtKey);
    else
        m_keys.erase(qtKey);
}

void KeyState::clear()
{
    std::lock_guard lock(m_lock);
    m_keys.clear();
    m_buttons = {};
}

bool KeyState::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type())
    {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    {
        auto* key = static_cast<QKeyEvent*>(event);
        // A key press reaches every widget up the parent chain; count it once.
        if (!key->isAutoRepeat())
            setKeyDown(key->key(), event->type() == QEvent::KeyPress);
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    {
        std::lock_guard lock(m_lock);
        // buttons() is the state after this event, so replacing the whole set also corrects an
        // earlier missed release.
        m_buttons = static_cast<QMouseEvent*>(event)->buttons();
        break;
    }
    // clear() locks m_lock itself; the mutex is not recursive, so this case must not hold it.
    case QEvent::ApplicationDeactivate:
        // Releases that happen in another program never reach us.
        clear();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool IsKeyHeld(int qtKey)
{
    return KeyState::instance().isKeyDown(qtKey);
}

} // namespace halvane
