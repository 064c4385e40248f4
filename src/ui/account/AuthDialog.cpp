/*
 * Builds a modal sign-in dialog that never handles credentials itself: it asks for a browser
 * sign-in through a signal and shows what its owner reports back. A click on submit or on a
 * segment ends in startBrowserAuth, which marks the dialog as waiting and emits the mode. The
 * owner answers through setLoginUrl, setError and setBusy. The button and hint texts are derived
 * in retranslateUi from the busy and waiting flags and the error label's visibility, so code that
 * changes one of these calls it afterwards. Closing drops the link and the waiting state.
 */
#include "ui/account/AuthDialog.h"

#include "core/BrowserLauncher.h"
#include "settings/AppSettings.h"
#include "ui/workbench/BrandMark.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kMarkSize = 40;

// The host the session's browser sign-in opens, so the text always names the right site.
QString websiteHost(const AppSettings *settings)
{
    // Without settings the default base URL is used. A base written without a scheme parses to a
    // URL with no host, so the raw text is shown instead of a blank in the description.
    const QString base = settings ? settings->websiteBaseUrl() : AppSettings::defaultWebsiteBaseUrl();
    const QString host = QUrl(base).host();
    return host.isEmpty() ? base : host;
}

QPushButton *pointingButton(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

AuthDialog::AuthDialog(AppSettings *settings, Mode mode, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_mode(mode)
{
    setObjectName(QStringLiteral("authDialog"));
    setModal(true);
    setAttribute(Qt::WA_StyledBackground, true);
    // Promises Qt that paintEvent covers every pixel, so the background is not erased first; the
    // full fill in paintEvent keeps that promise.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAutoFillBackground(true);
    setMinimumWidth(440);
    setMaximumWidth(520);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(12);

    m_mark = new QLabel(this);
    m_mark->setObjectName(QStringLiteral("authMark"));
    m_mark->setFixedSize(kMarkSize, kMarkSize);
    m_mark->setPixmap(BrandMark::appIconPixmap(kMarkSize));
    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("authTitle"));
    m_description = new QLabel(this);
    m_description->setObjectName(QStringLiteral("sectionHint"));
    m_description->setWordWrap(true);

    auto *segment = new QWidget(this);
    segment->setObjectName(QStringLiteral("authSegment"));
    segment->setAttribute(Qt::WA_StyledBackground, true);
    auto *segmentLayout = new QHBoxLayout(segment);
    segmentLayout->setContentsMargins(3, 3, 3, 3);
    segmentLayout->setSpacing(0);
    m_signInSegment = pointingButton(segment);
    m_signUpSegment = pointingButton(segment);
    for (QPushButton *button : {m_signInSegment, m_signUpSegment}) {
        button->setObjectName(QStringLiteral("authSegmentButton"));
        button->setCheckable(true);
        // Push buttons in a QDialog are auto-default, so Return would press whichever has focus or
        // comes next. Turning it off here and on the copy and open buttons leaves Return to the
        // submit button.
        button->setAutoDefault(false);
        segmentLayout->addWidget(button, 1);
    }

    m_submit = pointingButton(this);
    m_submit->setObjectName(QStringLiteral("authSubmit"));
    m_submit->setDefault(true);
    m_hint = new QLabel(this);
    m_hint->setObjectName(QStringLiteral("sectionHint"));
    m_hint->setWordWrap(true);

    m_linkField = new QLineEdit(this);
    m_linkField->setObjectName(QStringLiteral("authFieldError"));
    m_linkField->setReadOnly(true);
    m_linkField->hide();
    auto *linkRow = new QHBoxLayout;
    linkRow->setContentsMargins(0, 0, 0, 0);
    linkRow->setSpacing(8);
    m_copy = pointingButton(this);
    m_open = pointingButton(this);
    m_copy->setAutoDefault(false);
    m_open->setAutoDefault(false);
    linkRow->addWidget(m_copy);
    linkRow->addWidget(m_open);
    linkRow->addStretch(1);

    // Session errors carry the server's own words: shown as text, never as markup.
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("authFieldError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->hide();

    layout->addWidget(m_mark, 0, Qt::AlignHCenter);
    layout->addWidget(m_heading);
    layout->addWidget(m_description);
    layout->addWidget(segment);
    layout->addSpacing(8);
    layout->addWidget(m_submit);
    layout->addWidget(m_hint);
    layout->addWidget(m_linkField);
    layout->addLayout(linkRow);
    layout->addWidget(m_error);

    connect(m_signInSegment, &QPushButton::clicked, this, [this] { switchMode(Login); });
    connect(m_signUpSegment, &QPushButton::clicked, this, [this] { switchMode(Signup); });
    connect(m_submit, &QPushButton::clicked, this, &AuthDialog::startBrowserAuth);
    connect(m_copy, &QPushButton::clicked, this, &AuthDialog::copyLink);
    connect(m_open, &QPushButton::clicked, this, &AuthDialog::openLinkAgain);

    retranslateUi();
    setMode(mode);
}

void AuthDialog::setMode(Mode mode)
{
    m_mode = mode;
    // A checkable button flips itself when clicked, and these two share no exclusive group.
    // Setting both from the mode checks exactly one, so a click on the segment already selected
    // does not leave it unchecked.
    m_signInSegment->setChecked(mode == Login);
    m_signUpSegment->setChecked(mode == Signup);
    retranslateUi();
}

// A segment click is a mode switch and a request in one.
void AuthDialog::switchMode(Mode mode)
{
    // The mode goes first because startBrowserAuth reads m_mode to choose between "login" and
    // "signup".
    setMode(mode);
    startBrowserAuth();
}

void AuthDialog::retranslateUi()
{
    // The error label is tested below with isHidden, its own flag, since isVisible would be false
    // until the dialog itself is on screen. An error set before showing therefore still counts.
    const bool pending = m_busy || m_waiting;
    setWindowTitle(tr("Account"));
    m_heading->setText(m_mode == Signup ? tr("Create your account") : tr("Sign in"));
    m_description->setText(tr("We'll open %1 in your browser. After you finish there, this window "
                              "signs in automatically.")
                               .arg(websiteHost(m_settings)));
    m_signInSegment->setText(tr("Sign in"));
    m_signUpSegment->setText(tr("Create account"));
    // With an error shown (no browser opened) nothing waits on a browser: the link is the way.
    const bool failed = !m_error->isHidden();
    // Waiting with no error gives "Waiting for browser…"; waiting with an error gives "Waiting for
    // sign-in…" and points to the link. When neither busy nor waiting, the button reads "Continue
    // in browser" even if an error is shown.
    m_submit->setText(!pending ? tr("Continue in browser")
                      : failed ? tr("Waiting for sign-in…")
                               : tr("Waiting for browser…"));
    m_hint->setText(!pending ? QString()
                    : failed ? tr("Open the link below in a browser, then return here.")
                             : tr("Complete sign-in in the browser, then return here."));
    m_copy->setText(tr("Copy link"));
    m_open->setText(tr("Open again"));
}

void AuthDialog::clearError()
{
    m_error->clear();
    m_error->hide();
    retranslateUi();
}

void AuthDialog::clearSecrets()
{
    // An empty link also makes openLinkAgain ask for a new sign-in. The error text and the busy
    // flag are kept; clearError and setBusy change those.
    m_link = QUrl();
    m_linkField->clear();
    m_linkField->hide();
    m_waiting = false;
    retranslateUi();
}

void AuthDialog::startBrowserAuth()
{
    clearError();
    m_waiting = true;
    retranslateUi();
    // Emitted last: a directly connected slot may call setLoginUrl or setError before this
    // returns, and clearing the error afterwards would wipe its message.
    emit browserAuthRequested(m_mode == Signup ? QStringLiteral("signup") : QStringLiteral("login"));
}

void AuthDialog::setLoginUrl(const QUrl &url)
{
    m_link = url;
    m_linkField->setText(url.toString());
    // setText leaves the cursor at the end, which would scroll a long link past its beginning.
    m_linkField->setCursorPosition(0);
    m_linkField->setVisible(!m_linkField->text().isEmpty());
    m_copy->setEnabled(!url.isEmpty());
    m_open->setEnabled(!url.isEmpty());
}

void AuthDialog::setError(const QString &message)
{
    m_error->setText(message);
    m_error->setVisible(!message.trimmed().isEmpty());
    retranslateUi();
}

void AuthDialog::setBusy(bool busy)
{
    // Busy blocks new requests from the segments and submit but leaves copy and open usable.
    // Waiting alone disables nothing, so the user can submit again.
    m_busy = busy;
    m_signInSegment->setEnabled(!busy);
    m_signUpSegment->setEnabled(!busy);
    m_submit->setEnabled(!busy);
    retranslateUi();
}

void AuthDialog::copyLink()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (m_link.isValid() && clipboard)
        clipboard->setText(m_link.toString());
}

void AuthDialog::openLinkAgain()
{
    // With no valid link there is nothing to reopen, so the button acts like submit. If the
    // launcher reports failure, setError switches a pending dialog's hint to the link.
    if (m_link.isValid())
        BrowserLauncher::open(m_link, this, [this] { setError(tr("Could not open a browser: copy the link")); });
    else
        startBrowserAuth();
}

void AuthDialog::paintEvent(QPaintEvent *event)
{
    {
        // The inner block ends this painter before the base class handles the event.
        QPainter painter(this);
        painter.fillRect(rect(), palette().brush(QPalette::Window));
    }
    QDialog::paintEvent(event);
}

// QDialog brings accept, reject, Escape and the window's close button through here, so one
// override covers them.
void AuthDialog::done(int result)
{
    // Every close forgets the link.
    clearSecrets();
    // Runs after the clearing because it hides the dialog and emits finished; slots on that signal
    // find isWaiting already false.
    QDialog::done(result);
}
