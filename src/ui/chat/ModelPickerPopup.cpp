/*
 * Lets the user pick a model and change its parameters in a popup with a searchable list and an
 * edit pane that stays hidden until a row's Edit button is pressed. popupAt begins each use: it
 * takes the settings, resets the state, rebuilds the rows and places the window. rebuildList
 * creates the rows, and filterRows then decides which of them show and which carries the mark.
 * selectModel stores and announces a choice, while applyEditFromUi does so for the edit pane.
 * m_currentId is both the chosen model and the keyboard mark; m_markMoved tells that the mark has
 * moved without being stored, and hideEvent settles that on closing.
 */
#include "ui/chat/ModelPickerPopup.h"

#include "model/ModelCatalog.h"
#include "model/ModelSelection.h"
#include "settings/AppSettings.h"
#include "ui/chat/PopupPlacement.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace {

const QString kEnabledModels = QStringLiteral("enabled_models");

// Builds a titled column of radio buttons, one per id. The id is kept in the dynamic property
// named by `property`, because the visible label need not equal it; rebuildEditPanel and
// applyEditFromUi find and read buttons through that property.
QWidget *radioBox(QWidget *parent, const QString &title, const QStringList &ids,
                  QString (*label)(const QString &), const char *property, QButtonGroup *group)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto *heading = new QLabel(title, box);
    heading->setObjectName(QStringLiteral("modelPickerSectionLabel"));
    layout->addWidget(heading);
    group->setExclusive(true);
    for (int i = 0; i < ids.size(); ++i) {
        auto *button = new QRadioButton(label(ids.at(i)), box);
        button->setProperty(property, ids.at(i));
        group->addButton(button, i);
        layout->addWidget(button);
    }
    return box;
}

QPushButton *linkButton(QWidget *parent, const QString &name, const QString &text)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

ModelPickerPopup::ModelPickerPopup(ModelCatalog *catalog, QWidget *parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), m_catalog(catalog)
{
    setObjectName(QStringLiteral("modelPickerPopup"));
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *listPane = new QWidget(this);
    listPane->setObjectName(QStringLiteral("modelPickerListPane"));
    listPane->setFixedWidth(280);
    auto *listPaneLayout = new QVBoxLayout(listPane);
    listPaneLayout->setContentsMargins(8, 8, 8, 8);
    listPaneLayout->setSpacing(6);

    m_search = new QLineEdit(listPane);
    m_search->setObjectName(QStringLiteral("modelPickerSearch"));
    m_search->setPlaceholderText(tr("Search models"));
    m_search->setClearButtonEnabled(true);
    // The search field holds the focus while the popup is open, so the arrow, Return and Escape
    // keys arrive there; the filter redirects them to the list.
    m_search->installEventFilter(this);
    connect(m_search, &QLineEdit::textChanged, this, &ModelPickerPopup::filterRows);

    m_scroll = new QScrollArea(listPane);
    m_scroll->setObjectName(QStringLiteral("modelPickerScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because the scroll area takes ownership in setWidget. Its layout
    // has to be in place before that call.
    m_listHost = new QWidget;
    m_listHost->setObjectName(QStringLiteral("modelPickerListHost"));
    m_listLayout = new QVBoxLayout(m_listHost);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(1);
    m_scroll->setWidget(m_listHost);

    m_showAllButton = linkButton(listPane, QStringLiteral("modelPickerShowAll"), tr("Show all models"));
    connect(m_showAllButton, &QPushButton::clicked, this, [this] {
        m_showAll = !m_showAll;
        filterRows();
        repositionToAnchor();
    });
    m_addModels = linkButton(listPane, QStringLiteral("modelPickerAddModels"), tr("Add models"));
    // The signal goes out before hide, because hiding may itself choose the model under a moved
    // mark.
    connect(m_addModels, &QPushButton::clicked, this, [this] {
        emit addModelsRequested();
        hide();
    });

    listPaneLayout->addWidget(m_search);
    listPaneLayout->addWidget(m_scroll, 1);
    listPaneLayout->addWidget(m_showAllButton, 0, Qt::AlignLeft);
    listPaneLayout->addWidget(m_addModels, 0, Qt::AlignLeft);

    m_editPane = new QWidget(this);
    m_editPane->setObjectName(QStringLiteral("modelPickerEditPane"));
    m_editPane->setFixedWidth(220);
    m_editPane->hide();
    auto *editLayout = new QVBoxLayout(m_editPane);
    editLayout->setContentsMargins(12, 10, 12, 10);
    editLayout->setSpacing(8);
    m_editTitle = new QLabel(m_editPane);
    m_editTitle->setObjectName(QStringLiteral("modelPickerEditTitle"));
    m_editTitle->setWordWrap(true);
    m_fast = new QCheckBox(QStringLiteral("Fast"), m_editPane);
    m_fast->setObjectName(QStringLiteral("modelPickerFast"));
    m_effortGroup = new QButtonGroup(this);
    m_effortBox = radioBox(m_editPane, QStringLiteral("Effort"), ModelSelection::effortIds(),
                           &ModelSelection::effortLabel, "effortId", m_effortGroup);
    m_optimizeGroup = new QButtonGroup(this);
    m_optimizeBox = radioBox(m_editPane, QStringLiteral("Optimize For"),
                             ModelSelection::optimizeForIds(), &ModelSelection::optimizeForLabel,
                             "optimizeId", m_optimizeGroup);
    editLayout->addWidget(m_editTitle);
    editLayout->addWidget(m_fast);
    editLayout->addWidget(m_effortBox);
    editLayout->addWidget(m_optimizeBox);
    editLayout->addStretch(1);

    connect(m_fast, &QCheckBox::toggled, this, &ModelPickerPopup::applyEditFromUi);
    // Switching from one radio button to another toggles two of them. Reacting to the one switched
    // on stores the change once.
    const auto onChecked = [this](QAbstractButton *, bool checked) {
        if (checked)
            applyEditFromUi();
    };
    connect(m_effortGroup, &QButtonGroup::buttonToggled, this, onChecked);
    connect(m_optimizeGroup, &QButtonGroup::buttonToggled, this, onChecked);

    layout->addWidget(listPane);
    layout->addWidget(m_editPane);

    // addRow and filterRows compare each id with m_currentId, so it has to be set before the list
    // is built.
    m_currentId = ModelSelection::autoId();
    rebuildList();
    filterRows();
}

// Opens the popup for the model `currentId`; a blank id stands for Auto. The pane is hidden and
// the rows are rebuilt before the window is measured, so a pane left over from the last use does
// not widen it.
void ModelPickerPopup::popupAt(QWidget *anchorWidget, AppSettings *settings, const QString &currentId)
{
    m_settings = settings;
    const QString trimmed = currentId.trimmed();
    m_currentId = trimmed.isEmpty() ? ModelSelection::autoId() : trimmed;
    m_markMoved = false;
    m_editId.clear();
    m_showAll = false;
    m_search->clear();
    m_editPane->hide();
    rebuildList();
    filterRows();
    adjustSize();
    // Kept in global coordinates so that the popup can be placed again when its size changes
    // later. Without an anchor widget the rectangle is null and repositionToAnchor leaves the
    // window where it is.
    m_anchor = anchorWidget ? QRect(anchorWidget->mapToGlobal(QPoint(0, 0)), anchorWidget->size())
                            : QRect();
    repositionToAnchor();
    show();
    raise();
    m_search->setFocus(Qt::OtherFocusReason);
}

QStringList ModelPickerPopup::enabledIds() const
{
    return m_settings ? m_settings->listPref(kEnabledModels) : QStringList();
}

bool ModelPickerPopup::modelIsEnabled(const QString &id) const
{
    return ModelSelection::isModelEnabled(enabledIds(), id);
}

QList<CatalogModel> ModelPickerPopup::visibleCatalog() const
{
    return m_catalog ? m_catalog->enabledModels(enabledIds()) : QList<CatalogModel>();
}

QList<CatalogModel> ModelPickerPopup::catalogModels() const
{
    return m_catalog ? m_catalog->models() : QList<CatalogModel>();
}

// An id the catalog does not know is shown as it is, so a stored model that has left the catalog
// still has a title.
QString ModelPickerPopup::displayFor(const QString &id) const
{
    if (ModelSelection::isAutoId(id))
        return tr("Auto");
    const CatalogModel model = m_catalog ? m_catalog->find(id) : CatalogModel();
    return model.id.isEmpty() ? id : ModelSelection::displayNameOf(model);
}

// Style sheet rules that match on a dynamic property are not evaluated again when the property
// changes; taking the style off and putting it back forces that. Call it after setting the
// properties.
void ModelPickerPopup::repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

void ModelPickerPopup::rebuildList()
{
    // The row records point at the widgets removed below, so they go first.
    m_rows.clear();
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // deleteLater leaves the widget alive until control returns to the event loop, in case
            // one of its own events is being handled. Hiding it at once keeps the old row from
            // showing beside the new ones until then.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }

    addRow(ModelSelection::autoId(), tr("Auto"), true);
    auto *separator = new QFrame(m_listHost);
    separator->setObjectName(QStringLiteral("modelPickerSeparator"));
    separator->setFrameShape(QFrame::HLine);
    m_listLayout->addWidget(separator);

    const QList<CatalogModel> models = catalogModels();
    for (const CatalogModel &model : models) {
        const bool fast = m_settings ? m_settings->modelFast(model.id) : true;
        addRow(model.id,
               ModelSelection::triggerLabel(model.id, ModelSelection::displayNameOf(model), fast),
               modelIsEnabled(model.id));
    }
    if (models.isEmpty()) {
        const QString error = m_catalog ? m_catalog->lastError() : QString();
        auto *empty = new QLabel(error.isEmpty() ? tr("Sign in to load models.") : error, m_listHost);
        empty->setObjectName(QStringLiteral("modelPickerEmpty"));
        empty->setWordWrap(true);
        m_listLayout->addWidget(empty);
    }
    updateShowAllButton();
    m_listLayout->addStretch(1);
}

// Appends one row and its record. The labels let mouse events through to the row, so the filter
// installed on the row handles clicks on the name too; Edit is a button with its own handler.
void ModelPickerPopup::addRow(const QString &id, const QString &label, bool enabled)
{
    auto *row = new QWidget(m_listHost);
    row->setObjectName(QStringLiteral("modelPickerRow"));
    row->setProperty("modelId", id);
    row->setProperty("disabledModel", !enabled);
    row->setProperty("selected", id == m_currentId);
    row->setCursor(Qt::PointingHandCursor);
    // Makes Qt send the hover events that eventFilter looks for on a row.
    row->setAttribute(Qt::WA_Hover);
    row->setAttribute(Qt::WA_StyledBackground);
    row->installEventFilter(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 5, 6, 5);
    layout->setSpacing(6);
    auto *check = new QLabel(row);
    check->setObjectName(QStringLiteral("modelPickerCheck"));
    check->setFixedWidth(12);
    auto *name = new QLabel(label, row);
    name->setObjectName(QStringLiteral("modelPickerName"));
    auto *edit = new QPushButton(tr("Edit"), row);
    edit->setObjectName(QStringLiteral("modelPickerEditButton"));
    edit->setFlat(true);
    edit->setCursor(Qt::PointingHandCursor);
    // Keeps the focus in the search field when Edit is pressed, so the arrow keys go on working.
    edit->setFocusPolicy(Qt::NoFocus);
    edit->setMinimumWidth(36);
    edit->setVisible(enabled);
    connect(edit, &QPushButton::clicked, this, [this, id] { openEditFor(id); });
    layout->addWidget(check);
    layout->addWidget(name, 1);
    layout->addWidget(edit, 0, Qt::AlignRight | Qt::AlignVCenter);
    m_rows.append({id, row, edit, check, name, enabled});
    m_listLayout->addWidget(row);
    repolish(row);
}

// Shows the rows that match the search text by id or by label, ignoring case. With an empty
// search, disabled models appear only when m_showAll is on; any search text looks through them as
// well, so a disabled model can be found and chosen by typing part of its name.
void ModelPickerPopup::filterRows()
{
    const QString query = m_search->text().trimmed();
    const bool listDisabled = m_showAll || !query.isEmpty();
    for (const RowWidgets &row : std::as_const(m_rows)) {
        const bool matches = query.isEmpty() || row.id.contains(query, Qt::CaseInsensitive)
            || row.name->text().contains(query, Qt::CaseInsensitive);
        const bool visible = matches
            && (listDisabled || row.enabled || row.id == ModelSelection::autoId());
        row.row->setVisible(visible);
        const bool selected = row.id == m_currentId;
        row.check->setText(selected ? QStringLiteral("✓") : QString());
        row.editButton->setVisible(visible && row.enabled);
        row.row->setProperty("selected", selected);
        repolish(row.row);
    }
    updateShowAllButton();
}

void ModelPickerPopup::updateShowAllButton()
{
    m_showAllButton->setText(m_showAll ? tr("Show enabled only") : tr("Show all models"));
    // A search already covers the disabled models, so the button would change nothing.
    if (!m_search->text().trimmed().isEmpty()) {
        m_showAllButton->hide();
        return;
    }
    const bool someHidden = catalogModels().size() > visibleCatalog().size();
    // With 10 models of which 7 are enabled the button is offered; with all 10 enabled it is not,
    // unless the full list is on and the user needs a way back.
    m_showAllButton->setVisible(someHidden || m_showAll);
}

void ModelPickerPopup::selectModel(const QString &id, bool closeAfter)
{
    // Has to be cleared before anything here can hide the popup: hideEvent calls this method while
    // the flag is set and would choose the model a second time.
    m_markMoved = false;
    // Choosing a disabled model enables it. This comes before filterRows, which would otherwise
    // hide the chosen row again once the search is empty.
    enableModel(id);
    m_currentId = id;
    if (m_settings) {
        m_settings->setAiModel(id);
        m_settings->setAiProvider(QStringLiteral("vorlix"));
    }
    emit modelChosen(id);
    filterRows();
    // With the edit pane open the popup stays open whatever closeAfter says, and the pane moves on
    // to the new model.
    if (!m_editPane->isHidden())
        openEditFor(id);
    else if (closeAfter)
        hide();
}

void ModelPickerPopup::enableModel(const QString &id)
{
    if (!m_settings || ModelSelection::isAutoId(id) || modelIsEnabled(id))
        return;
    m_settings->setPreference(kEnabledModels,
                              ModelSelection::toggleEnabledIds(catalogModels(),
                                                               enabledIds(), id, true));
    emit modelVisibilityChanged();
    // The row is updated in place and not rebuilt, since this can run while the row's own mouse
    // event is being handled. Its Edit button appears with the filterRows call in selectModel.
    for (RowWidgets &row : m_rows) {
        if (row.id != id)
            continue;
        row.enabled = true;
        row.row->setProperty("disabledModel", false);
        repolish(row.row);
    }
}

void ModelPickerPopup::openEditFor(const QString &id)
{
    m_editId = id;
    m_editPane->show();
    rebuildEditPanel();
    // Comes last because the window grows when the pane is shown: 280 pixels of list plus 220 of
    // pane may no longer fit where the list alone did.
    repositionToAnchor();
}

void ModelPickerPopup::rebuildEditPanel()
{
    if (!m_settings || m_editId.isEmpty())
        return;
    // setChecked fires the same signals as a click. Without this flag, setting Fast for the new
    // model would run applyEditFromUi while the effort buttons still show the previous model, and
    // that effort would be stored for the new one.
    m_syncingEditPane = true;
    m_editTitle->setText(displayFor(m_editId));
    if (ModelSelection::isAutoId(m_editId)) {
        m_fast->hide();
        m_effortBox->hide();
        m_optimizeBox->show();
        const QString goal = m_settings->autoOptimizeFor();
        for (QAbstractButton *button : m_optimizeGroup->buttons()) {
            if (button->property("optimizeId").toString() == goal)
                button->setChecked(true);
        }
    } else {
        m_optimizeBox->hide();
        m_fast->show();
        m_effortBox->show();
        m_fast->setChecked(m_settings->modelFast(m_editId));
        const QString effort = m_settings->modelEffort(m_editId);
        for (QAbstractButton *button : m_effortGroup->buttons()) {
            if (!effort.isEmpty() && button->property("effortId").toString() == effort)
                button->setChecked(true);
        }
    }
    m_syncingEditPane = false;
}

// Stores what the pane shows for m_editId. For a model, Fast and the effort are written together,
// whichever of them changed; with no effort button checked, the stored effort is left alone.
void ModelPickerPopup::applyEditFromUi()
{
    if (m_syncingEditPane || !m_settings || m_editId.isEmpty())
        return;
    if (ModelSelection::isAutoId(m_editId)) {
        if (QAbstractButton *checked = m_optimizeGroup->checkedButton())
            m_settings->setAutoOptimizeFor(checked->property("optimizeId").toString());
    } else {
        m_settings->setModelFast(m_editId, m_fast->isChecked());
        if (QAbstractButton *checked = m_effortGroup->checkedButton())
            m_settings->setModelEffort(m_editId, checked->property("effortId").toString());
        // Built the same way as in rebuildList, so the row reads the same after the next rebuild.
        // Searches match against this text too.
        const QString label = ModelSelection::triggerLabel(m_editId, displayFor(m_editId),
                                                           m_settings->modelFast(m_editId));
        for (const RowWidgets &row : std::as_const(m_rows)) {
            if (row.id == m_editId)
                row.name->setText(label);
        }
    }
    emit parametersChanged();
    // The id sent is m_currentId, which can differ from the model just edited.
    emit modelChosen(m_currentId);
}

// Fits the window to its present content and places it by the stored anchor. Call it after each
// change that alters the size, such as showing the pane or more rows.
void ModelPickerPopup::repositionToAnchor()
{
    if (m_anchor.isNull())
        return;
    adjustSize();
    QSize size = this->size();
    if (size.width() <= 7 || size.height() <= 7)
        size = sizeHint();
    const QRect placed = PopupPlacement::place(size, m_anchor, 4,
                                               PopupPlacement::boundsFor(this, m_anchor));
    // Placement may return another size than the one asked for, so the size is taken over along
    // with the position.
    if (placed.size() != this->size())
        resize(placed.size());
    move(placed.topLeft());
}

void ModelPickerPopup::moveMark(int step)
{
    QStringList ids;
    for (const RowWidgets &row : std::as_const(m_rows)) {
        // isHidden reflects what filterRows set on the row itself, whereas isVisible would also
        // depend on the windows around it.
        if (!row.row->isHidden())
            ids.append(row.id);
    }
    if (ids.isEmpty())
        return;
    const int at = ids.indexOf(m_currentId);
    // Wraps at both ends: with 4 rows shown, going up from row 0 gives (0 - 1 + 4) % 4 = 3. If the
    // search has filtered out the marked row, either direction starts at the first one shown.
    const int next = at < 0 ? 0 : (at + step + ids.size()) % ids.size();
    // Only the mark moves: the model under it is chosen by Return or on closing, so
    // arrowing past models neither enables nor stores each of them.
    m_currentId = ids.at(next);
    m_markMoved = true;
    filterRows();
}

void ModelPickerPopup::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // Escape does not take back a moved mark: hideEvent chooses the model under it.
        hide();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!m_currentId.isEmpty())
            selectModel(m_currentId, m_editPane->isHidden());
        break;
    case Qt::Key_Up:
        moveMark(-1);
        break;
    case Qt::Key_Down:
        moveMark(1);
        break;
    default:
        QFrame::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool ModelPickerPopup::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && isVisible()) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (!frameGeometry().contains(mouse->globalPosition().toPoint()))
            hide();
        return QFrame::eventFilter(watched, event);
    }
    // These five keys drive the list and are kept from the line edit; other keys go on to it as
    // search text.
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Up:
        case Qt::Key_Down:
            keyPressEvent(key);
            return true;
        default:
            break;
        }
        return QFrame::eventFilter(watched, event);
    }
    for (const RowWidgets &row : std::as_const(m_rows)) {
        if (row.row != watched)
            continue;
        switch (event->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
        case QEvent::HoverLeave:
        case QEvent::Enter:
        case QEvent::Leave:
            if (row.enabled)
                row.editButton->setVisible(true);
            break;
        case QEvent::MouseButtonRelease: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            // The button's rectangle is in its own coordinates, so the point is mapped from the
            // row first. A release on a visible Edit button must not also choose the model.
            const QPoint inButton = row.editButton->mapFrom(row.row, mouse->position().toPoint());
            if (row.editButton->isVisible() && row.editButton->rect().contains(inButton))
                break;
            // Copied because receivers of the signals from selectModel may rebuild the rows, which
            // would leave `row` dangling. Nothing touches `row` after the call.
            const QString id = row.id;
            selectModel(id, true);
            return true;
        }
        default:
            break;
        }
        break;
    }
    return QFrame::eventFilter(watched, event);
}

void ModelPickerPopup::hideEvent(QHideEvent *event)
{
    // Hidden before the choice below, since selectModel would open the pane again for a popup that
    // is closing.
    m_editPane->hide();
    m_editId.clear();
    // Moving the mark stored nothing, so closing does it now. closeAfter is false because the
    // popup is already being hidden.
    if (m_markMoved)
        selectModel(m_currentId, false);
    QFrame::hideEvent(event);
}
