/*
 * Turns a prompt request into a modal question and brings the answer back to the calling thread.
 * Prompt checks where it runs: on the application's thread it calls askHere directly, on another
 * it queues that call and sleeps until the reply is handed over. askHere uses the service set by
 * SetPromptService, or a temporary MessageBoxService when none is set. A worker must not hold a
 * lock the user-interface thread needs while it waits, since the reply comes from there.
 * PromptLater queues a question and returns without waiting for it.
 */
#include "services/PromptService.h"
#include "messages/QueuedCall.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMetaObject>
#include <QCheckBox>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace halvane
{

namespace
{

// Null selects Qt's own message box. The pointer is not owned here, so an installed service must
// outlive the prompts that use it.
std::atomic<IPromptService*> g_service{nullptr};

QMessageBox::StandardButtons standardButtons(PromptButtons buttons)
{
    switch (buttons)
    {
    case PromptButtons::Ok:
        return QMessageBox::Ok;
    case PromptButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case PromptButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case PromptButtons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case PromptButtons::RetryCancel:
        return QMessageBox::Retry | QMessageBox::Cancel;
    case PromptButtons::AbortRetryIgnore:
        return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case PromptButtons::None:
        return QMessageBox::NoButton;
    }
    return QMessageBox::Ok;
}

// The standard buttons and the answers they give.
constexpr std::pair<QMessageBox::StandardButton, PromptAnswer> kButtonAnswers[] = {
    {QMessageBox::Ok, PromptAnswer::Ok},       {QMessageBox::Cancel, PromptAnswer::Cancel},
    {QMessageBox::Yes, PromptAnswer::Yes},     {QMessageBox::No, PromptAnswer::No},
    {QMessageBox::Retry, PromptAnswer::Retry}, {QMessageBox::Abort, PromptAnswer::Abort},
    {QMessageBox::Ignore, PromptAnswer::Ignore},
};

// NoButton is not in the table, so a box closed without a choice falls through to EscapeAnswer.
PromptAnswer answerOf(QMessageBox::StandardButton b, PromptButtons buttons)
{
    for (const auto& [button, answer] : kButtonAnswers)
        if (button == b)
            return answer;
    return EscapeAnswer(buttons);
}

// Answers without a standard button, such as Custom, give NoButton.
QMessageBox::StandardButton buttonOf(PromptAnswer a)
{
    for (const auto& [button, answer] : kButtonAnswers)
        if (answer == a)
            return button;
    return QMessageBox::NoButton;
}

QMessageBox::Icon iconOf(PromptIcon icon)
{
    switch (icon)
    {
    case PromptIcon::Information:
        return QMessageBox::Information;
    case PromptIcon::Question:
        return QMessageBox::Question;
    case PromptIcon::Warning:
        return QMessageBox::Warning;
    case PromptIcon::Error:
        return QMessageBox::Critical;
    case PromptIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

class MessageBoxService : public IPromptService
{
  public:
    PromptReply ask(const PromptRequest& request) override
    {
        QMessageBox box(iconOf(request.icon),
                        QString::fromStdString(request.title.empty() ? std::string("Halvane") : request.title),
                        QString::fromStdString(request.text), standardButtons(request.buttons), request.parent);
        box.setTextFormat(Qt::PlainText);
        // A default the box does not show is ignored: Yes in an OkCancel box finds no button, and
        // Qt picks the default itself.
        if (request.defaultAnswer)
            if (const QMessageBox::StandardButton b = buttonOf(*request.defaultAnswer); box.button(b))
                box.setDefaultButton(b);
        // Kept in request order, because the position in this list becomes customIndex in the
        // reply.
        std::vector<QPushButton*> custom;
        for (const std::string& text : request.customButtons)
            custom.push_back(box.addButton(QString::fromStdString(text), QMessageBox::ActionRole));
        QCheckBox* check = nullptr;
        if (!request.checkBoxText.empty())
        {
            // The box takes ownership of the check box, so its state has to be read before the box
            // goes out of scope.
            check = new QCheckBox(QString::fromStdString(request.checkBoxText));
            check->setChecked(request.checkBoxChecked);
            box.setCheckBox(check);
        }
        box.exec();
        PromptReply reply;
        reply.checked = check && check->isChecked();
        QAbstractButton* clicked = box.clickedButton();
        // Custom buttons are looked for first: Qt reports NoButton for them, which would otherwise
        // pass for a dismissed box.
        for (size_t i = 0; i < custom.size(); ++i)
            if (clicked == custom[i])
            {
                reply.answer = PromptAnswer::Custom;
                reply.customIndex = static_cast<int>(i);
                return reply;
            }
        reply.answer = answerOf(clicked ? box.standardButton(clicked) : QMessageBox::NoButton, request.buttons);
        return reply;
    }
};

} // namespace

// The answer that stands for closing the box without choosing: No for YesNo, Abort for
// AbortRetryIgnore, and Cancel for the sets not listed.
PromptAnswer EscapeAnswer(PromptButtons buttons)
{
    switch (buttons)
    {
    case PromptButtons::Ok:
        return PromptAnswer::Ok;
    case PromptButtons::YesNo:
        return PromptAnswer::No;
    case PromptButtons::AbortRetryIgnore:
        return PromptAnswer::Abort;
    default:
        return PromptAnswer::Cancel;
    }
}

namespace
{
PromptReply askHere(const PromptRequest& request)
{
    if (IPromptService* service = g_service.load())
        return service->ask(request);
    MessageBoxService box;
    return box.ask(request);
}
} // namespace

PromptReply Prompt(const PromptRequest& request)
{
    // A box belongs to the user-interface thread: a worker that asks waits there for the answer.
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no thread to hand over to, and the question is asked
    // on the spot.
    if (app && QThread::currentThread() != app->thread())
    {
        // Qt's own blocking call waits on a futex the thread checker cannot see (Qt is not built for it): the call is
        // queued under our lock and the worker waits on ours, which orders the request and the reply for it too.
        struct HandOver
        {
            std::mutex lock;
            std::condition_variable answered;
            // The wait tests this flag, so a spurious wake-up or a reply that comes before the
            // wait begins does no harm.
            bool done = false;
            PromptReply reply;
            void finish(const PromptReply* reply)
            {
                const std::lock_guard guard(lock);
                // The first call wins. After a real reply, the later call from Release finds this
                // set and cannot disturb the result.
                if (done)
                    return;
                // With a null argument the reply keeps its default value, which is what the worker
                // then returns.
                if (reply)
                    this->reply = *reply;
                done = true;
                answered.notify_all();
            }
        };
        // A call the queue drops unrun (the application going) still lets the worker go.
        struct Release
        {
            explicit Release(std::shared_ptr<HandOver> owner) : handOver(std::move(owner)) {}
            Release(const Release&) = delete;
            Release& operator=(const Release&) = delete;
            // Runs when the last copy of the queued call is destroyed, whether or not the call
            // ever ran.
            ~Release() { handOver->finish(nullptr); }
            std::shared_ptr<HandOver> handOver;
        };
        const auto handOver = std::make_shared<HandOver>();
        // The request is captured by reference, which holds because the worker stays in this
        // function until the call has finished with it. The hand-over is shared instead, as the
        // queued call may be destroyed after the worker has already returned.
        if (!QueueCall(app,
                       [handOver, release = std::make_shared<Release>(handOver), &request]
                       {
                           const PromptReply reply = askHere(request);
                           handOver->finish(&reply);
                       }))
            return {};
        std::unique_lock waiting(handOver->lock);
        handOver->answered.wait(waiting, [&] { return handOver->done; });
        return handOver->reply;
    }
    return askHere(request);
}

// Convenience form for a plain question; the check box state and custom index of the reply are
// dropped.
PromptAnswer Prompt(QWidget* parent, const std::string& text, const std::string& title, PromptButtons buttons,
                    PromptIcon icon)
{
    PromptRequest request;
    request.parent = parent;
    request.text = text;
    request.title = title;
    request.buttons = buttons;
    request.icon = icon;
    return Prompt(request).answer;
}

void PromptLater(const std::string& text, const std::string& title, PromptIcon icon)
{
    QCoreApplication* app = QCoreApplication::instance();
    // A message box needs a QApplication; in a program with just a QCoreApplication the message is
    // dropped.
    if (!app || !qobject_cast<QApplication*>(app))
        return;
    // Text and title are captured by value, since the caller's strings may be gone when the call
    // runs.
    QueueCall(app, [text, title, icon] { Prompt(nullptr, text, title, PromptButtons::Ok, icon); });
}

// Returns the service that was set before, so a caller can restore it.
IPromptService* SetPromptService(IPromptService* service)
{
    return g_service.exchange(service);
}

} // namespace halvane
