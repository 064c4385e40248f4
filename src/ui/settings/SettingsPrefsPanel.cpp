#include "ui/settings/SettingsPrefsPanel.h"

#include "settings/AppSettings.h"
#include "settings/UserPreferences.h"
#include "ui/settings/ChoiceBox.h"
#include "ui/settings/WheelGuard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPen>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The text a preference holds in the file, before a read turns a value outside its set into
// the fallback: the page shows such a value rather than hide it. Reached through the
// settings' own protected reader.
// Marks the choice that shows a stored value outside the set.
constexpr int kUnknownChoiceRole = Qt::UserRole + 1;

struct StoredText : AppSettings
{
    static QString of(const AppSettings &settings, const PreferenceDef &row)
    {
        const auto read = &StoredText::readValue;
        return (settings.*read)(UserPreferences::resolvedStorageKey(row), row.defaultValue).toString();
    }
};

// The interface language's digits, so a field reads like the help text above it.
QLocale numberLocale(const AppSettings *settings)
{
    return settings && settings->language().startsWith(QLatin1String("fa"))
               ? QLocale(QLocale::Persian, QLocale::Iran)
               : QLocale();
}

// A number field in the interface language's digits that also takes the "." a keyboard
// types where the language's decimal sign is another.
class LocaleDoubleSpinBox : public QDoubleSpinBox
{
public:
    using QDoubleSpinBox::QDoubleSpinBox;

    QValidator::State validate(QString &text, int &pos) const override
    {
        QString local = withLocalPoint(text);
        const QValidator::State state = QDoubleSpinBox::validate(local, pos);
        if (state != QValidator::Invalid)
            text = local;
        return state;
    }

    double valueFromText(const QString &text) const override
    {
        return QDoubleSpinBox::valueFromText(withLocalPoint(text));
    }

private:
    QString withLocalPoint(QString text) const
    {
        const QString point = locale().decimalPoint();
        if (point != QLatin1String("."))
            text.replace(QLatin1Char('.'), point);
        return text;
    }
};


// The catalog carries no bounds of its own: one range serves every row of a type.
constexpr int kIntMin = 0;
constexpr int kIntMax = 100000000;
constexpr double kDoubleMin = 0.5;
constexpr double kDoubleMax = 3.0;
constexpr double kDoubleStep = 0.05;
constexpr int kListMinHeight = 72;

QStringList listFromText(const QString &text)
{
    QStringList entries;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString entry = line.trimmed();
        if (!entry.isEmpty())
            entries << entry;
    }
    return entries;
}

// The catalog holds English; its texts are translated in a context of their own.
QString catalogText(const QString &text)
{
    return text.isEmpty() ? text : QCoreApplication::translate("PreferenceCatalog", text.toUtf8().constData());
}

QLabel *wrappingLabel(const QString &objectName, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    return label;
}

} // namespace

SettingsPrefsPanel::SettingsPrefsPanel(const QString &tab, AppSettings *settings, QWidget *parent)
    : QWidget(parent)
    , m_tab(tab)
    , m_settings(settings)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_wheelGuard = new WheelGuard(this);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(10);
    m_layout->setSizeConstraint(QLayout::SetMinimumSize);
    rebuild();
    if (m_settings)
        connect(m_settings, &AppSettings::preferenceChanged, this, &SettingsPrefsPanel::onPreferenceChanged);
}

void SettingsPrefsPanel::setFilter(const QString &text)
{
    m_filter = text.trimmed();
    const QString needle = m_filter.toLower();
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        const PreferenceDef *row = UserPreferences::find(it.key());
        bool show = needle.isEmpty() || !row;
        if (!show) {
            // What the card shows, and the English it comes from.
            const QString haystack = QStringList{catalogText(row->label), catalogText(row->description),
                                                 catalogText(row->section), row->label, row->description,
                                                 row->id, row->section}
                                         .join(QLatin1Char(' '))
                                         .toLower();
            show = haystack.contains(needle);
        }
        it.value()->setVisible(show);
    }
    for (const Title &title : std::as_const(m_titles)) {
        bool anyShown = false;
        for (const QString &id : title.ids) {
            const QFrame *card = m_rows.value(id);
            anyShown = anyShown || (card && !card->isHidden());
        }
        title.label->setHidden(!needle.isEmpty() && !anyShown);
    }
}

int SettingsPrefsPanel::visibleMatchCount() const
{
    int count = 0;
    for (const QFrame *card : m_rows) {
        // isHidden, not isVisible: the count holds for a panel that is not on screen.
        if (!card->isHidden())
            ++count;
    }
    return count;
}

void SettingsPrefsPanel::reload()
{
    m_stale = false;
    rebuild();
    setFilter(m_filter);
}

void SettingsPrefsPanel::retranslateUi()
{
    reload();
}

void SettingsPrefsPanel::rebuild()
{
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Deleted later: a rebuild may run inside a signal of one of these editors.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_rows.clear();
    m_titles.clear();

    QString lastSection;
    for (const QString &id : UserPreferences::idsForTab(m_tab)) {
        const PreferenceDef *row = UserPreferences::find(id);
        if (!row)
            continue;
        // The page edits these two with its own model controls.
        if (id == QLatin1String("default_model") || id == QLatin1String("enabled_models"))
            continue;
        if (row->section != lastSection) {
            lastSection = row->section;
            QLabel *title = wrappingLabel(QStringLiteral("settingsCardTitle"), catalogText(row->section), this);
            m_layout->addWidget(title);
            m_titles.append(Title{title, {}});
        }
        if (QFrame *card = makeEntry(id)) {
            m_layout->addWidget(card);
            m_rows.insert(id, card);
            if (!m_titles.isEmpty())
                m_titles.last().ids << id;
        }
    }
}

QFrame *SettingsPrefsPanel::makeEntry(const QString &id)
{
    const PreferenceDef *found = UserPreferences::find(id);
    if (!found || !m_settings)
        return nullptr;
    // A copy: the editors' handlers outlive this call.
    const PreferenceDef row = *found;

    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("settingsCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->setSpacing(8);

    QLabel *label = wrappingLabel(QStringLiteral("settingsFieldLabel"), catalogText(row.label), card);
    QString description = catalogText(row.description);
    if (row.scope == PreferenceDef::Account)
        description += tr(" · synced to account");
    QLabel *descriptionLabel = wrappingLabel(QStringLiteral("mutedLabel"), description, card);

    const QVariant value = m_settings->preference(id);
    switch (row.type) {
    case PreferenceDef::Bool: {
        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        auto *box = new QCheckBox(card);
        box->setChecked(value.toBool());
        line->addWidget(label, 1);
        line->addWidget(box, 0, Qt::AlignRight | Qt::AlignVCenter);
        layout->addLayout(line);
        layout->addWidget(descriptionLabel);
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) { write(id, on); });
        return card;
    }
    case PreferenceDef::Int: {
        auto *box = new QSpinBox(card);
        box->setLocale(numberLocale(m_settings));
        box->setRange(kIntMin, kIntMax);
        box->setSingleStep(1);
        box->setValue(value.toInt());
        m_wheelGuard->guard(box);
        layout->addWidget(label);
        layout->addWidget(descriptionLabel);
        layout->addWidget(box);
        connect(box, &QSpinBox::valueChanged, this, [this, id](int v) { write(id, v); });
        return card;
    }
    case PreferenceDef::Double: {
        auto *box = new LocaleDoubleSpinBox(card);
        box->setLocale(numberLocale(m_settings));
        box->setDecimals(2);
        box->setRange(kDoubleMin, kDoubleMax);
        box->setSingleStep(kDoubleStep);
        box->setValue(value.toDouble());
        m_wheelGuard->guard(box);
        layout->addWidget(label);
        layout->addWidget(descriptionLabel);
        layout->addWidget(box);
        connect(box, &QDoubleSpinBox::valueChanged, this, [this, id, box](double v) {
            // Steps add up in binary: the box shows 0.75 while holding 0.7499999999999998.
            const double stepped = WheelGuard::roundedToStep(v, box->singleStep(), box->decimals());
            if (stepped != v) {
                const QSignalBlocker blocker(box);
                box->setValue(stepped);
            }
            write(id, stepped);
        });
        return card;
    }
    case PreferenceDef::String: {
        auto *edit = new QLineEdit(value.toString(), card);
        layout->addWidget(label);
        layout->addWidget(descriptionLabel);
        layout->addWidget(edit);
        connect(edit, &QLineEdit::editingFinished, this, [this, id, edit] { write(id, edit->text()); });
        return card;
    }
    case PreferenceDef::Enum: {
        auto *box = new ChoiceBox(card);
        box->setObjectName(QStringLiteral("settingsChoice"));
        for (qsizetype i = 0; i < row.options.size(); ++i)
            box->addItem(catalogText(row.optionLabels.value(i, row.options.at(i))), row.options.at(i));
        // A value this build does not know (a newer version's, a hand edit) reads as the
        // fallback but stays in the file, and shown, until the user picks another.
        const QString stored = StoredText::of(*m_settings, row);
        const bool unknown = !stored.isEmpty() && !row.options.contains(stored);
        int index = box->findData(value.toString());
        if (unknown) {
            box->addItem(tr("(unknown: %1)").arg(stored), stored);
            box->setItemData(box->count() - 1, true, kUnknownChoiceRole);
            index = box->count() - 1;
        }
        box->setCurrentIndex(index >= 0 ? index : 0);
        m_wheelGuard->guard(box);
        layout->addWidget(label);
        layout->addWidget(descriptionLabel);
        layout->addWidget(box);
        connect(box, &QComboBox::currentIndexChanged, this, [this, id, box](int at) {
            if (box->itemData(at, kUnknownChoiceRole).toBool())
                return;
            const int last = box->count() - 1;
            if (last > at && box->itemData(last, kUnknownChoiceRole).toBool())
                box->removeItem(last);
            write(id, box->itemData(at).toString());
        });
        return card;
    }
    case PreferenceDef::List: {
        auto *edit = new QPlainTextEdit(card);
        edit->setPlaceholderText(tr("One entry per line"));
        edit->setMinimumHeight(kListMinHeight);
        edit->setPlainText(value.toStringList().join(QLatin1Char('\n')));
        layout->addWidget(label);
        layout->addWidget(descriptionLabel);
        layout->addWidget(edit);
        connect(edit, &QPlainTextEdit::textChanged, this,
                [this, id, edit] { write(id, listFromText(edit->toPlainText())); });
        return card;
    }
    }
    layout->addWidget(label);
    layout->addWidget(descriptionLabel);
    return card;
}

void SettingsPrefsPanel::write(const QString &id, const QVariant &value)
{
    QScopedValueRollback<bool> writing(m_writing, true);
    m_settings->setPreference(id, value);
}

void SettingsPrefsPanel::onPreferenceChanged()
{
    if (m_writing)
        return;
    // Every change reaches every panel; those off screen (other sections, a hidden page)
    // catch up when shown, so a keystroke rebuilds only what the user sees.
    if (isVisible())
        reload();
    else
        m_stale = true;
}

void SettingsPrefsPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_stale)
        reload();
}
