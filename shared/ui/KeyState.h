#pragma once
// Qt cannot ask whether a key is held right now, so an application event
// filter keeps the set of keys and mouse buttons that are down.
#include <QObject>
#include <mutex>
#include <set>

namespace halvane
{

class KeyState : public QObject
{
    Q_OBJECT

  public:
    static KeyState& instance();

    // Starts watching the application's input; once is enough.
    void install();
    bool isKeyDown(int qtKey) const;
    bool isMouseButtonDown(Qt::MouseButton button) const;
    // For input that does not come through Qt's events (and for tests).
    void setKeyDown(int qtKey, bool down);
    void clear();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    KeyState() = default;
    mutable std::mutex m_lock;
    std::set<int> m_keys;
    Qt::MouseButtons m_buttons;
    bool m_installed = false;
};

bool IsKeyHeld(int qtKey);

} // namespace halvane
