#include "gui/qt/WizardWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <thread>

#include "gui/qt/MessageBox.h"
#include "gui/Layout.h"
#include "gui/qt/Pictures.h"
#include "platform/Window.h"
#include "wizard/FormORVSetup.h"

namespace orv {
namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Starting at from lets Sync append only the new tail of a memo: {"a", "b", "c"} with from 1 gives
// "b", a line break and "c". No break follows the last line, and from at or past the end gives an
// empty text.
QString JoinLines(const std::vector<std::string>& lines, std::size_t from = 0) {
    QStringList list;
    for (std::size_t i = from; i < lines.size(); ++i) list << Q(lines[i]);
    return list.join('\n');
}

// Password fields echo "*" whatever the style would draw.
class StarEchoStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The parent owns the line and deletes it. The height of 2 leaves room for the dark and the light
// edge of a sunken line.
QFrame* Line(QWidget* parent, int x, int y, int w) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(x, y, w, 2);
    return line;
}

// The palette alone changes nothing visible: a child widget paints its Window colour only with
// autoFillBackground on, otherwise the parent shows through.
void FillWhite(QWidget* w) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::white);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

}  // namespace

// The window keeps its size, so it offers no maximise button. Without
// CustomizeWindowHint the window system would take these hints as mere
// suggestions and add the buttons it usually shows.
WizardWindow::WizardWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName("frmORVSetup");
    setFixedSize(kClientWidth, kClientHeight);

    pages_ = new QStackedWidget(this);
    pages_->setGeometry(0, 0, kClientWidth, kPagesHeight);
    // Sheets are added in page order, so a page number is at once the index into sheets_ and the
    // index in the stack. CreateWidget and Sync both rely on this.
    for (int i = 0; i <= kPageFinal; ++i) {
        // Created without a parent; addWidget below hands the sheet to the stack, which then owns
        // it.
        auto* sheet = new QWidget;
        if (IsPictureSheet(i)) {
            FillWhite(sheet);
        } else {
            auto* header = new QWidget(sheet);
            header->setObjectName(QString("Header%1").arg(i + 1));
            header->setGeometry(0, 0, kClientWidth, kHeaderHeight);
            FillWhite(header);
            Line(sheet, 0, kHeaderHeight, kClientWidth);
        }
        // The line sits under the footer; the welcome page has no footer.
        if (i != kPageWelcome) {
            // Both variants end 8 pixels before the right edge. Starting at 176 the line is
            // kClientWidth - 184 wide, starting at 8 it is kClientWidth - 16 wide.
            const int footerX = IsPictureSheet(i) ? 176 : 8;
            Line(sheet, footerX, kFooterLineY, kClientWidth - 8 - footerX);
        }
        pages_->addWidget(sheet);
        sheets_.push_back(sheet);
    }
    // The panel lies below the stack and not inside it, so its buttons stay in place when the page
    // changes.
    buttonPanel_ = new QWidget(this);
    buttonPanel_->setGeometry(0, kPagesHeight, kClientWidth, kPanelHeight);
}

// Defined here and not in the header, because the unique_ptr to WindowEndpoint needs the complete
// type to delete it and the header only declares that class.
WizardWindow::~WizardWindow() = default;

// Each Bound lives on the heap, because the lambdas made in Connect keep its address while bound_
// is still growing. The form is kept as a bare pointer and must outlive its use here.
void WizardWindow::Attach(TfrmORVSetup& form) {
    form_ = &form;
    for (Control* c : form.Controls()) {
        auto b = std::make_unique<Bound>();
        b->control = c;
        b->widget = CreateWidget(*c);
        // A page whose number has no sheet gets no widget and no Bound, so Find returns null for
        // it later.
        if (!b->widget) continue;
        b->widget->setObjectName(Q(c->name));
        Connect(*b);
        bound_.push_back(std::move(b));
    }
    // Both steps need the complete list: the tab order links widgets to each other, and the first
    // sync fills all of them because every Bound starts out fresh.
    OrderTabs();
    SyncAll();
}

void WizardWindow::OrderTabs() {
    // Qt skips whatever is hidden or disabled, the other pages included.
    std::vector<const Control*> focusable;
    for (const auto& b : bound_)
        if (b->widget->focusPolicy() & Qt::TabFocus) focusable.push_back(b->control);
    QWidget* previous = nullptr;
    // Qt takes the order as pairs: for a, b, c the calls are (a, b) and (b, c). Find is used
    // without a null check, so TabOrder must return only controls it was given.
    for (const Control* c : TabOrder(focusable)) {
        QWidget* w = Find(*c)->widget;
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

// The page control and its pages map to the widgets the constructor built; the other kinds get a
// new widget whose position and style come from the layout, looked up by the control's name. Only
// what stays fixed is set here, while captions, states and pictures follow in Sync.
QWidget* WizardWindow::CreateWidget(Control& c) {
    if (c.kind == ControlKind::PageControl) return pages_;
    if (c.kind == ControlKind::Page) return c.page >= 0 && c.page < int(sheets_.size()) ? sheets_[c.page] : nullptr;

    // A page number without a sheet, such as -1, puts the control on the button panel, where it is
    // present on every page.
    QWidget* parent = c.page >= 0 && c.page < int(sheets_.size()) ? sheets_[c.page] : buttonPanel_;
    const Place* place = PlaceOf(c.name);
    const unsigned style = place ? place->style : kPlain;
    QWidget* w = nullptr;
    switch (c.kind) {
        case ControlKind::Label: {
            auto* label = new QLabel(parent);
            label->setWordWrap(c.wordWrap || (style & kWrap));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            // Without this QLabel guesses the format, and a caption that looks like markup would
            // be rendered as rich text.
            label->setTextFormat(Qt::PlainText);
            // Both title styles are bold; only the big one also changes the size.
            if (style & (kTitle | kBigTitle)) {
                QFont f = label->font();
                f.setBold(true);
                if (style & kBigTitle) f.setPixelSize(16);
                label->setFont(f);
            }
            if (style & kFooter) {
                QPalette pal = label->palette();
                pal.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
                label->setPalette(pal);
            }
            w = label;
            break;
        }
        case ControlKind::Image: {
            auto* image = new QLabel(parent);
            image->setAlignment(Qt::AlignCenter);
            w = image;
            break;
        }
        case ControlKind::Button:
            w = new QPushButton(parent);
            // Which button is the default comes from the model through setDefault in Sync, so Qt
            // must not move that role to whichever button has the focus.
            static_cast<QPushButton*>(w)->setAutoDefault(false);
            break;
        case ControlKind::CheckBox: w = new QCheckBox(parent); break;
        case ControlKind::RadioButton: {
            // The model keeps its groups exclusive; Qt must not do it a second time.
            auto* radio = new QRadioButton(parent);
            radio->setAutoExclusive(false);
            w = radio;
            break;
        }
        case ControlKind::TextEdit:
        case ControlKind::MaskEdit: {
            auto* edit = new QLineEdit(parent);
            edit->setReadOnly(c.readOnly);
            if (c.password) {
                // setStyle does not take ownership, so one instance is made for the first password
                // field, shared by the later ones and kept until the process ends.
                static StarEchoStyle* starStyle = new StarEchoStyle;
                edit->setStyle(starStyle);
                edit->setEchoMode(QLineEdit::Password);
            }
            // An empty value must stay possible, so the mask only governs what is typed.
            if (!c.mask.empty())
                edit->setValidator(
                    new QRegularExpressionValidator(QRegularExpression(QString("(?:%1)?").arg(Q(c.mask))), edit));
            w = edit;
            break;
        }
        case ControlKind::Memo: {
            auto* memo = new QPlainTextEdit(parent);
            memo->setReadOnly(c.readOnly);
            // Tab leaves the memo for the next control instead of being typed.
            memo->setTabChangesFocus(true);
            // Long lines wrap at the widget's width, which is why Metrics has to count laid-out
            // lines and not the model's lines.
            memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            if (style & kNoFrame) {
                memo->setFrameShape(QFrame::NoFrame);
                QPalette pal = memo->palette();
                // A memo without a frame takes the window's background, so it reads as text on the
                // page and not as an input field.
                pal.setColor(QPalette::Base, palette().color(QPalette::Window));
                memo->setPalette(pal);
            }
            w = memo;
            break;
        }
        case ControlKind::ProgressBar: {
            auto* bar = new QProgressBar(parent);
            bar->setTextVisible(false);
            // A fixed scale of thousandths; Sync converts the model's position and maximum to it.
            bar->setRange(0, 1000);
            w = bar;
            break;
        }
        case ControlKind::PageControl:
        case ControlKind::Page: break;
    }
    if (!w) return nullptr;
    if (place) {
        w->setGeometry(place->x, place->y, place->w, place->h);
    } else {
        // A control the layout does not know yet stays out of sight rather
        // than covering another one.
        std::fprintf(stderr, "orvsetup: no place for the control %s\n", c.name.c_str());
        w->setGeometry(0, 0, 0, 0);
    }
    return w;
}

// The signals used here come from the user's actions: setChecked and setText do not raise them, so
// Sync can write to the widgets without starting the handlers again. Labels, pictures, memos and
// progress bars are not connected.
void WizardWindow::Connect(Bound& b) {
    Bound* bp = &b;
    if (auto* button = qobject_cast<QPushButton*>(b.widget)) {
        connect(button, &QPushButton::clicked, this, [this, bp] { Clicked(*bp, true); });
    } else if (auto* box = qobject_cast<QCheckBox*>(b.widget)) {
        connect(box, &QCheckBox::clicked, this, [this, bp](bool checked) { Clicked(*bp, checked); });
    } else if (auto* radio = qobject_cast<QRadioButton*>(b.widget)) {
        // Passes true whatever the widget shows, since a second click on a radio button that is
        // not auto-exclusive would switch the widget off, while for the model a click means
        // "choose this one".
        connect(radio, &QRadioButton::clicked, this, [this, bp] { Clicked(*bp, true); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(b.widget)) {
        // With a validator set, Qt raises this signal only for text the validator accepts, so a
        // half-typed value is not committed. The signal comes on Enter and when the field loses
        // the focus.
        connect(edit, &QLineEdit::editingFinished, this, [this, bp] { CommitEdit(*bp); });
    }
}

// Controls are told apart by address, not by name, so the argument must be the form's own object
// and not a copy.
WizardWindow::Bound* WizardWindow::Find(const Control& c) {
    for (auto& b : bound_)
        if (b->control == &c) return b.get();
    return nullptr;
}

// Dispatch already syncs, but that is not enough here. When the radio button is on and is clicked
// again, the widget turns itself off while the model stays on; the model then equals what was last
// shown and Sync would return early. Marking the record fresh forces the widget back.
void WizardWindow::Clicked(Bound& b, bool checked) {
    Control& c = *b.control;
    Dispatch([&] { ApplyClick(form_->Controls(), c, checked); });
    // The widget may have toggled itself (a second click on a radio button);
    // the model decides.
    b.fresh = true;
    Sync(b);
}

void WizardWindow::CommitEdit(Bound& b) {
    Control& c = *b.control;
    auto* edit = static_cast<QLineEdit*>(b.widget);
    std::string value = edit->text().toStdString();
    // The signal also comes when the field is left unchanged, for example on leaving it after
    // Enter has committed the value. Without this test the model would get the same edit twice.
    if (value == c.caption) return;
    Dispatch([&] { ApplyEdit(c, value); });
    // A refused value is replaced in the field even though the model did
    // not change.
    b.fresh = true;
    Sync(b);
}

// The handlers run inside Qt's event processing, through which an exception must not travel, so it
// ends here as a message box. The sync comes after the try block because a handler that failed
// halfway may already have changed the model.
void WizardWindow::Dispatch(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        ShowMessageBox({caption_, e.what(), MsgIcon::Error, MsgButtons::Ok}, this);
    }
    SyncAll();
}

void WizardWindow::SyncAll() {
    // Nothing can be synced before Attach has set the form.
    if (!form_) return;
    if (form_->Caption != caption_) {
        caption_ = form_->Caption;
        setWindowTitle(Q(caption_));
    }
    for (auto& b : bound_) Sync(*b);
}

// Applies a control's state in three stages: a quick return when nothing changed, then the
// properties common to all kinds, then those of its own kind. With fresh set every property is
// written, whatever was shown before. The record is updated last, so the comparisons always see
// the old state.
void WizardWindow::Sync(Bound& b) {
    const Control& c = *b.control;
    Shown now = ShownOf(c);
    // A protocol grows to thousands of lines: they are compared in place and
    // the copy of what is shown is extended, not made anew.
    const bool linesChanged = c.kind == ControlKind::Memo && (b.fresh || c.lines != b.lines);
    if (!b.fresh && !linesChanged && now == b.shown) return;

    // A reference and not a copy: b.shown may be overwritten only after the last comparison with
    // it.
    const Shown& was = b.shown;
    const bool all = b.fresh;
    QWidget* w = b.widget;

    // Returns before the enabled and visible steps below. The index is clamped to the existing
    // sheets, so -1 shows the first page and a number past the end shows the last.
    if (c.kind == ControlKind::PageControl) {
        if (all || now.pageIndex != was.pageIndex)
            pages_->setCurrentIndex(std::clamp(now.pageIndex, 0, pages_->count() - 1));
        b.shown = std::move(now);
        b.fresh = false;
        return;
    }
    // The stack alone shows and hides its sheets; applying the model's visible flag to a sheet
    // would work against it.
    if (c.kind == ControlKind::Page) {
        b.shown = std::move(now);
        b.fresh = false;
        return;
    }

    if (all || now.enabled != was.enabled) w->setEnabled(now.enabled);
    if (all || now.visible != was.visible) w->setHidden(!now.visible);

    switch (c.kind) {
        case ControlKind::Label:
            if (all || now.caption != was.caption) static_cast<QLabel*>(w)->setText(Q(now.caption));
            if (all || now.alert != was.alert) {
                QPalette pal = w->palette();
                pal.setColor(QPalette::WindowText, now.alert ? QColor(Qt::red) : palette().color(QPalette::WindowText));
                // When an alert ends, a footer goes back to its grey and other labels to the
                // window's text colour. This grey must match the one set in CreateWidget.
                if (!now.alert && PlaceOf(c.name) && (PlaceOf(c.name)->style & kFooter))
                    pal.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
                w->setPalette(pal);
            }
            break;
        case ControlKind::Image:
            // The picture is drawn for the widget's size, so the geometry must be set before the
            // first sync; CreateWidget does that.
            if (all || now.picture != was.picture)
                static_cast<QLabel*>(w)->setPixmap(DrawPicture(now.picture, w->size()));
            break;
        case ControlKind::Button: {
            auto* button = static_cast<QPushButton*>(w);
            if (all || now.caption != was.caption) button->setText(Q(now.caption));
            if (all || now.isDefault != was.isDefault) button->setDefault(now.isDefault);
            break;
        }
        case ControlKind::CheckBox:
        case ControlKind::RadioButton: {
            // The widget's own state is compared as well, because a click toggles it before the
            // model has had its say.
            auto* button = static_cast<QAbstractButton*>(w);
            if (all || now.caption != was.caption) button->setText(Q(now.caption));
            if (all || now.checked != was.checked || button->isChecked() != now.checked)
                button->setChecked(now.checked);
            break;
        }
        case ControlKind::TextEdit:
        case ControlKind::MaskEdit:
            // Text still being typed is not in the model yet. As the caption has not changed, a
            // sync in the meantime leaves the field alone and does not wipe the input.
            if (all || now.caption != was.caption) static_cast<QLineEdit*>(w)->setText(Q(now.caption));
            break;
        case ControlKind::Memo: {
            auto* memo = static_cast<QPlainTextEdit*>(w);
            if (linesChanged) {
                const auto& old = b.lines;
                const auto& lines = c.lines;
                // Example: {"a", "10%"} becomes {"a", "20%", "b"}. The last known line, index 1,
                // is replaced in place, then "b" is appended. The helper must refuse an empty old
                // list, since old.size() - 1 would wrap around.
                if (!all && OnlyLastLineAndAddedChanged(old, lines)) {
                    const std::size_t last = old.size() - 1;
                    if (old[last] != lines[last]) {
                        // The cursor starts at the beginning of the last block and selects to its
                        // end, so the insert replaces that line. It edits the document directly,
                        // which also works in a read-only memo.
                        QTextCursor cursor(memo->document()->lastBlock());
                        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
                        cursor.insertText(Q(lines[last]));
                        b.lines[last] = lines[last];
                    }
                    if (lines.size() > old.size()) {
                        // old refers to b.lines itself, so the text must be appended before the
                        // record grows; after the insert old.size() would already be the new
                        // length and nothing would be left to append.
                        memo->appendPlainText(JoinLines(lines, old.size()));
                        b.lines.insert(b.lines.end(), lines.begin() + long(old.size()), lines.end());
                    }
                } else {
                    // Any other change, such as a cleared memo or an edited earlier line, rebuilds
                    // the whole text, which also loses the scroll position.
                    memo->setPlainText(JoinLines(lines));
                    b.lines = lines;
                }
            }
            break;
        }
        case ControlKind::ProgressBar:
            if (all || now.position != was.position || now.maximum != was.maximum) {
                // Transfers are counted in bytes, beyond what the bar's int holds.
                const long long max = std::max(1LL, now.maximum);
                // Position 3000000000 of 4000000000 gives 750. A maximum of 0 has become 1, which
                // avoids a division by zero, and a position past the maximum stops at 1000.
                const long long pos = std::clamp(now.position, 0LL, max);
                static_cast<QProgressBar*>(w)->setValue(int(pos * 1000 / max));
            }
            break;
        case ControlKind::PageControl:
        case ControlKind::Page: break;
    }
    b.shown = std::move(now);
    b.fresh = false;
}

// The window is on screen before FormShow runs, so whatever the form asks at start-up has a
// visible parent. Messages from other processes are heard only after that.
void WizardWindow::Start() {
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    Dispatch([this] { form_->FormShow(); });

    endpoint_ = platform::WindowEndpoint::Open("TfrmORVSetup");
    // Without an endpoint the wizard works as usual but does not hear other processes. The
    // notifier reports incoming data through the event loop, so no thread is needed.
    if (endpoint_) {
        notifier_ = new QSocketNotifier(endpoint_->Descriptor(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { OnWindowMessage(); });
    }
}

void WizardWindow::OnWindowMessage() {
    if (!endpoint_) return;
    // The notifier is paused only while the messages are read and is enabled again before they are
    // handled. Handling can reach Close(), which sets notifier_ to null and drops the endpoint, so
    // neither may be touched in the loop below; the messages are a local copy for the same reason.
    notifier_->setEnabled(false);
    const std::vector<std::string> messages = endpoint_->Poll();
    notifier_->setEnabled(true);
    for (const std::string& m : messages) {
        // Takes the same path as the user's own close, so the form can still ask or refuse.
        if (m == platform::kMsgClose) {
            Dispatch([this] { form_->Close(); });
        } else if (m == platform::kMsgForeground) {
            if (isMinimized()) showNormal();
            raise();
            activateWindow();
            std::fprintf(stderr, "orvsetup: brought to the front\n");
            std::fflush(stderr);
        }
    }
}

// The event is accepted only without a form, or once the form or the window is already closing.
// Otherwise the window stays, and it goes away when Close() below is called.
void WizardWindow::closeEvent(QCloseEvent* event) {
    if (closing_ || !form_ || form_->Closed()) {
        event->accept();
        return;
    }
    // The form decides: during a task it only asks whether to stop.
    event->ignore();
    Dispatch([this] { form_->Close(); });
}

void WizardWindow::keyPressEvent(QKeyEvent* event) {
    // Enter clicks the button that has the focus, and the default button
    // only when the focus is elsewhere; Esc clicks «Відміна» or «Вихід»,
    // whichever the page offers, with the question that click asks during
    // a task.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool escape = event->key() == Qt::Key_Escape;
    if (auto* focused = qobject_cast<QPushButton*>(focusWidget()); enter && focused && focused->isEnabled()) {
        focused->click();
        return;
    }
    if (enter || escape) {
        for (auto& b : bound_) {
            auto* button = qobject_cast<QPushButton*>(b->widget);
            const bool meant = enter ? b->control->isDefault : b->control == form_->CancelButton;
            if (button && meant && button->isVisible() && button->isEnabled()) {
                button->click();
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

MsgResult WizardWindow::MessageBox(const MessageBoxSpec& box) {
    // The handler that asks may have changed the model already and has not returned to Dispatch
    // yet, so the window behind the box is brought up to date first.
    SyncAll();
    return ShowMessageBox(box, this);
}

std::optional<std::string> WizardWindow::SelectFolder(const std::string& caption, const std::string& initial) {
    // Nobody could answer a dialog off screen: it counts as cancelled.
    if (IsHeadless()) return std::nullopt;
    // The prompt may run over several lines; a window title has one.
    QString title = Q(caption);
    // The pair is replaced first, so a Windows line break becomes one space and leaves no stray
    // carriage return.
    title.replace("\r\n", " ").replace('\n', ' ');
    QFileDialog dialog(this, title, Q(initial));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // A cancelled dialog and an empty selection both come back as no value, so the caller has one
    // case to handle.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

QStringList NameFilters(const std::string& filter) {
    // "Name (*.x)|*.x|Other|*.*": pairs of a description and its pattern.
    // The dialog matches by the patterns in parentheses, so the description
    // loses its own and gets the pattern. "*.*" means every file, but here it
    // would hide the files without an extension: it becomes "*".
    QStringList filters;
    // The example above gives "Name (*.x)" and "Other (*)". A last part without a partner is
    // ignored, and an empty filter gives an empty list. Patterns are separated by semicolons here
    // but by spaces in Qt, so "*.a;*.b" becomes "(*.a *.b)".
    const QStringList parts = Q(filter).split('|');
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i];
        if (const qsizetype open = name.indexOf('('); open >= 0) name = name.left(open).trimmed();
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& p : patterns)
            if (p.trimmed() == "*.*") p = "*";
        // Both values go into one arg call, so a "%2" inside the description is not taken for a
        // placeholder.
        filters << QString("%1 (%2)").arg(name, patterns.join(' '));
    }
    return filters;
}

std::optional<std::string> WizardWindow::OpenFile(const std::string& filter, const std::string& initial) {
    const QStringList filters = NameFilters(filter);
    if (IsHeadless()) return std::nullopt;
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    dialog.setSizeGripEnabled(true);
    // An initial path is split into the folder to open and the name to preselect; a relative one
    // is resolved against the current directory.
    if (!initial.empty()) {
        const QFileInfo start(Q(initial));
        dialog.setDirectory(start.absolutePath());
        dialog.selectFile(start.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

// Lets the window repaint and react while a handler is still running. User input is included, so a
// click can run another handler inside this call, and callers must expect the model to have
// changed when it returns.
void WizardWindow::ProcessMessages() {
    SyncAll();
    QApplication::processEvents(QEventLoop::AllEvents);
}

std::chrono::milliseconds WizardWindow::UpdateInterval() const {
    // Often enough that the protocol flows and a click on Cancel is
    // answered at once, seldom enough that drawing costs next to nothing.
    return std::chrono::milliseconds(40);
}

void WizardWindow::Post(std::function<void()> fn) {
    // A delay of zero runs fn once control is back in the event loop, not inside this call. With
    // the window as context the call is dropped if the window is destroyed first, and Dispatch
    // gives fn the usual error box and sync.
    QTimer::singleShot(0, this, [this, fn = std::move(fn)] { Dispatch(fn); });
}

// closing_ is set first, so that closeEvent lets a later close event through. Hiding the window
// does not end the program, because RunWizardApp turns off quitting on the last window closed; the
// queued quit does.
void WizardWindow::Close() {
    closing_ = true;
    hide();
    // The window is gone for other processes too.
    if (notifier_) {
        // The notifier must stop before the endpoint goes, or it would watch a descriptor that is
        // no longer valid. It is deleted later because this call can come from the notifier's own
        // signal.
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    endpoint_.reset();
    // Queued, so that a close from inside a nested event loop still ends
    // the main one.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

MemoMetrics WizardWindow::Metrics(const Control& memo) {
    MemoMetrics m;
    Bound* b = Find(memo);
    auto* edit = b ? qobject_cast<QPlainTextEdit*>(b->widget) : nullptr;
    if (!edit) return m;
    Sync(*b);
    // Wrapped lines count: the plain-text layout counts lines, not blocks,
    // once a block is laid out for the widget's width. It lays out a block
    // only when it is shown, so the last one, just added, is laid out here:
    // a long line wrapped to many lines must count as all of them.
    QTextDocument* document = edit->document();
    const QTextBlock last = document->lastBlock();
    document->documentLayout()->blockBoundingRect(last);
    m.lines = document->lineCount();
    m.firstVisible = edit->verticalScrollBar()->value();
    // The height of a line as laid out, which with some fonts is more than
    // the font's own height (the leading between lines): measured with the
    // font alone, more lines would seem to fit than do, and the last ones
    // would stay below the bottom unscrolled.
    const QTextLayout* layout = last.layout();
    const double laidOut = layout && layout->lineCount() > 0 ? layout->lineAt(0).height() : 0.0;
    const int lineHeight = std::max({1, QFontMetrics(edit->font()).height(), static_cast<int>(std::ceil(laidOut))});
    m.visibleLines = edit->viewport()->height() / lineHeight;
    return m;
}

void WizardWindow::ScrollMemo(const Control& memo, int lines) {
    // The model scrolls only to bring the last line into view. Scrolling
    // by a count of lines would not: the layout counts a block not yet
    // shown as one line, and when the blocks at the end are laid out as
    // they come into view, their wrapped lines push the last one below
    // the bottom. The end of the text is brought into view instead, which
    // lays out the blocks it passes.
    (void)lines;
    Bound* b = Find(memo);
    if (auto* edit = b ? qobject_cast<QPlainTextEdit*>(b->widget) : nullptr) {
        QTextCursor end(edit->document());
        end.movePosition(QTextCursor::End);
        edit->setTextCursor(end);
        edit->ensureCursorVisible();
    }
}

// Blocks the calling thread without handling events; a caller that wants the window to react
// meanwhile has to call ProcessMessages between short sleeps.
void WizardWindow::SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace orv
