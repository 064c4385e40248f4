/*
 * Turns the stored model choice into button labels and into the model id to send.
 * effectiveWireModel prefers an explicit id and otherwise hands the selection to resolveWireModel,
 * which looks it up in the catalog or, for auto, ranks the models by tierScore and
 * distanceFromGoal. The cycle and toggle functions return the next choice and store nothing, so
 * saving it is up to the caller. An empty list of enabled ids means that every model is on, and
 * the functions that take such a list depend on it.
 */
#include "model/ModelSelection.h"

#include "model/ModelCatalog.h"
#include "settings/AppSettings.h"
#include "settings/ModelChoiceValues.h"

#include <QCoreApplication>

#include <cstdlib>

namespace {

const QString kFastModel = QStringLiteral("vorlix-fast");
// The leading space keeps a name such as "Breakfast" from losing its end in triggerLabel.
const QString kFastSuffix = QStringLiteral(" Fast");

bool containsAny(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *w : words) {
        if (text.contains(QLatin1String(w)))
            return true;
    }
    return false;
}

// Rough tier of a model from its id and name: -2 (small, cheap) to 4 (largest).
int tierScore(const CatalogModel &model)
{
    const QString text = (model.id + QLatin1Char(' ') + model.displayName).toLower();
    // The words are matched as lowercase substrings, hence the toLower above. A name with none of
    // them scores 0, "sonnet" 1, "haiku" -2 and "opus" 3.
    int score = containsAny(text, {"fast", "mini", "flash", "haiku"}) ? -1 : 1;
    if (!containsAny(text, {"balanced", "sonnet"}))
        score -= 1;
    if (containsAny(text, {"max", "opus", "intelligence", "pro"}))
        score += 3;
    return score;
}

// How far a score is from what the goal wants; smaller is better.
int distanceFromGoal(int score, const QString &goal)
{
    if (goal == QLatin1String("cost"))
        return score;
    if (goal == QLatin1String("intelligence"))
        return -score;
    // A balanced goal aims at score 1, so scores 1, 0, 3 and -2 lie 0, 1, 2 and 3 away. The two
    // goals above return plain or negated scores, which may be negative, as the results are just
    // compared with each other.
    return std::abs(score - 1);
}

// (start + step) within [0, count), wrapping both ways.
qsizetype wrapIndex(qsizetype start, int step, qsizetype count)
{
    // The remainder keeps the sign of its left side in C++: start 0, step -1 and count 4 give -1,
    // which the correction turns into 3. count must not be 0.
    qsizetype index = (start + step) % count;
    if (index < 0)
        index += count;
    return index;
}

// In catalog order, repeats included.
QStringList catalogIds(const QList<CatalogModel> &models)
{
    QStringList ids;
    ids.reserve(models.size());
    for (const CatalogModel &m : models)
        ids << m.id;
    return ids;
}

} // namespace

QString ModelSelection::autoId()
{
    return QStringLiteral("auto");
}

bool ModelSelection::isAutoId(const QString &id)
{
    return id.trimmed().compare(autoId(), Qt::CaseInsensitive) == 0;
}

QStringList ModelSelection::effortIds()
{
    return ModelChoiceValues::effortIds();
}

QStringList ModelSelection::optimizeForIds()
{
    return ModelChoiceValues::optimizeForIds();
}

QString ModelSelection::normalizeEffort(const QString &effort)
{
    return ModelChoiceValues::normalizeEffort(effort);
}

QString ModelSelection::normalizeOptimizeFor(const QString &goal)
{
    return ModelChoiceValues::normalizeOptimizeFor(goal);
}

QString ModelSelection::effortLabel(const QString &text)
{
    // The labels must stand in the order of effortIds, because the position of the normalized id
    // is used as the array index without a check. The macro just marks the texts; translate runs
    // on each call, so a language change takes effect.
    static const char *const labels[] = {QT_TRANSLATE_NOOP("ModelSelection", "Low"),
                                         QT_TRANSLATE_NOOP("ModelSelection", "Medium"),
                                         QT_TRANSLATE_NOOP("ModelSelection", "High"),
                                         QT_TRANSLATE_NOOP("ModelSelection", "Extra High")};
    return QCoreApplication::translate("ModelSelection", labels[effortIds().indexOf(normalizeEffort(text))]);
}

QString ModelSelection::optimizeForLabel(const QString &text)
{
    // Same rule as for the effort labels: the order must follow optimizeForIds.
    static const char *const labels[] = {QT_TRANSLATE_NOOP("ModelSelection", "Cost"),
                                         QT_TRANSLATE_NOOP("ModelSelection", "Balance"),
                                         QT_TRANSLATE_NOOP("ModelSelection", "Intelligence")};
    return QCoreApplication::translate("ModelSelection",
                                       labels[optimizeForIds().indexOf(normalizeOptimizeFor(text))]);
}

QString ModelSelection::displayNameOf(const CatalogModel &model)
{
    return model.displayName.trimmed().isEmpty() ? model.id : model.displayName;
}

CatalogModel ModelSelection::findModel(const QList<CatalogModel> &models, const QString &id)
{
    // The wanted id is trimmed but the catalog ids are not, and case counts. Callers recognise a
    // miss by the empty id of the result.
    const QString wanted = id.trimmed();
    for (const CatalogModel &m : models) {
        if (m.id == wanted)
            return m;
    }
    return {};
}

bool ModelSelection::isModelEnabled(const QStringList &enabledIds, const QString &id)
{
    return enabledIds.isEmpty() || enabledIds.contains(id);
}

QList<CatalogModel> ModelSelection::enabledModels(const QList<CatalogModel> &models,
                                                  const QStringList &enabledIds)
{
    if (enabledIds.isEmpty())
        return models;
    // The result follows the catalog's order, not that of enabledIds, and ids the catalog lacks
    // drop out.
    QList<CatalogModel> out;
    for (const CatalogModel &m : models) {
        if (enabledIds.contains(m.id))
            out << m;
    }
    return out;
}

QString ModelSelection::triggerLabel(const QString &id, const QString &displayName, bool fast)
{
    if (isAutoId(id))
        return QCoreApplication::translate("ModelSelection", "Auto");
    QString label = displayName.trimmed();
    if (label.isEmpty())
        label = id.trimmed();
    // A name that already says "Fast" must not say it twice, nor at all when off.
    if (label.endsWith(kFastSuffix, Qt::CaseInsensitive))
        label = label.chopped(kFastSuffix.size()).trimmed();
    // The suffix was stripped first, so "Nova Fast" stays "Nova Fast" with fast on and becomes
    // "Nova" with it off.
    if (fast && !label.isEmpty())
        label += kFastSuffix;
    return label;
}

QString ModelSelection::triggerLabel(const AppSettings *settings, const QString &id,
                                     const QList<CatalogModel> &models)
{
    if (isAutoId(id))
        return QCoreApplication::translate("ModelSelection", "Auto");
    const CatalogModel model = findModel(models, id);
    // An id the catalog lacks is shown as it is. Without settings, fast counts as on.
    const QString name = model.id.isEmpty() ? id : displayNameOf(model);
    const bool fast = settings ? settings->modelFast(id) : true;
    return triggerLabel(id, name, fast);
}

QString ModelSelection::resolveWireModel(const QString &id, const QList<CatalogModel> &models,
                                         const QString &optimizeFor)
{
    // With no catalog there is nothing to check against, so an explicit id goes out as given,
    // apart from trimming.
    if (models.isEmpty())
        return isAutoId(id) ? kFastModel : id.trimmed();
    if (!isAutoId(id)) {
        const CatalogModel found = findModel(models, id);
        // Once a catalog is loaded, an unlisted id is replaced by the first model instead of being
        // sent.
        return found.id.isEmpty() ? models.first().id : found.id;
    }
    if (models.size() == 1)
        return models.first().id;

    const QString goal = normalizeOptimizeFor(optimizeFor);
    // For "nova-max" (score 3) and "nova-mini" (score -2), the goal "cost" compares 3 with -2 and
    // picks the second; "intelligence" compares -3 with 2 and keeps the first.
    qsizetype pick = 0;
    int best = distanceFromGoal(tierScore(models.first()), goal);
    for (qsizetype i = 1; i < models.size(); ++i) {
        // Strictly better only, so ties go to the earlier model.
        const int d = distanceFromGoal(tierScore(models.at(i)), goal);
        if (d < best) {
            best = d;
            pick = i;
        }
    }
    return models.at(pick).id;
}

QString ModelSelection::effectiveWireModel(const QString &wireModel, const QString &selectedModel,
                                           const QString &optimizeFor)
{
    const QString wire = wireModel.trimmed();
    // An explicit wire model wins and is not checked against the catalog.
    if (!wire.isEmpty() && !isAutoId(wire))
        return wire;
    QString selected = selectedModel.trimmed();
    // Without this, resolveWireModel would take the empty selection for an unknown id and, with a
    // catalog loaded, return its first model without regard to the goal.
    if (selected.isEmpty())
        selected = autoId();
    return resolveWireModel(selected, ModelCatalog::instance()->models(), optimizeFor);
}

QString ModelSelection::cycleEffort(const QString &effort, int step)
{
    const QStringList ids = effortIds();
    qsizetype start = ids.indexOf(normalizeEffort(effort));
    // Index 2 is the entry labelled High.
    if (start < 0)
        start = 2;
    return ids.at(wrapIndex(start, step, ids.size()));
}

QString ModelSelection::cycleModel(const QString &currentId, const QList<CatalogModel> &models,
                                   int step)
{
    // Auto comes first, so the list is not empty even without models and wrapIndex gets a count
    // above 0. With models a and b, step -1 from auto lands on b.
    QStringList ids = QStringList{autoId()} + catalogIds(models);
    ids.removeDuplicates();
    qsizetype start = ids.indexOf(currentId);
    // An unknown current id counts as auto, so step 1 goes to the first model.
    if (start < 0)
        start = 0;
    return ids.at(wrapIndex(start, step, ids.size()));
}

QStringList ModelSelection::toggleEnabledIds(const QList<CatalogModel> &models,
                                             QStringList enabledIds, const QString &id,
                                             bool enabled)
{
    const QString target = id.trimmed();
    if (target.isEmpty())
        return enabledIds;
    QStringList all = catalogIds(models);
    all.removeDuplicates();
    if (!all.contains(target))
        return enabledIds;

    // The empty list is spelled out before the change: with a, b and c all on, turning b off
    // leaves a and c. Removing the target before appending it avoids a repeat, and moves a newly
    // enabled id to the end.
    QStringList next = enabledIds.isEmpty() ? all : enabledIds;
    next.removeAll(target);
    if (enabled)
        next << target;

    // Drops repeats and ids that have left the catalog. The size comparison below relies on kept
    // being a subset of all without repeats.
    QStringList kept;
    for (const QString &candidate : std::as_const(next)) {
        if (all.contains(candidate) && !kept.contains(candidate))
            kept << candidate;
    }
    // Turning off the last enabled model is refused: the empty list would mean
    // that every model is on, the opposite of what was asked.
    if (kept.isEmpty() && !enabled)
        return enabledIds;
    // A full selection goes back to the empty list, so models that join the catalog later are on
    // too.
    if (kept.size() == all.size())
        return {};
    return kept;
}
