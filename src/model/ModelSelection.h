#pragma once

#include "model/CatalogModel.h"

#include <QList>
#include <QString>
#include <QStringList>

class AppSettings;

// The shared vocabulary for choosing a model: the automatic id, efforts and
// optimise-for goals with their labels, catalog lookups, the picker button text,
// cycling, the enabled-model list and the rule that turns a choice into the model
// name sent to the server. Pure functions; only effectiveWireModel reads the
// process-wide catalog.
class ModelSelection
{
public:
    ModelSelection() = delete;

    static QString autoId();
    static bool isAutoId(const QString &id);

    static QStringList effortIds();
    static QStringList optimizeForIds();
    // "low", "medium", "high" or "xhigh" ("extra_high" and "extra-high" are "xhigh");
    // anything else is "high".
    static QString normalizeEffort(const QString &effort);
    static QString effortLabel(const QString &text);
    // "cost", "balanced" or "intelligence"; anything else is "balanced".
    static QString normalizeOptimizeFor(const QString &goal);
    static QString optimizeForLabel(const QString &text);

    static QString displayNameOf(const CatalogModel &model);
    // A model with an empty id when nothing matches.
    static CatalogModel findModel(const QList<CatalogModel> &models, const QString &id);
    static bool isModelEnabled(const QStringList &enabledIds, const QString &id);
    static QList<CatalogModel> enabledModels(const QList<CatalogModel> &models,
                                             const QStringList &enabledIds);

    static QString triggerLabel(const QString &id, const QString &displayName, bool fast);
    // settings may be null: the fast flag then counts as on.
    static QString triggerLabel(const AppSettings *settings, const QString &id,
                                const QList<CatalogModel> &models);

    static QString resolveWireModel(const QString &id, const QList<CatalogModel> &models,
                                    const QString &optimizeFor);
    // Over the whole catalog of ModelCatalog::instance(); GUI thread.
    static QString effectiveWireModel(const QString &wireModel, const QString &selectedModel,
                                      const QString &optimizeFor);

    static QString cycleEffort(const QString &effort, int step);
    static QString cycleModel(const QString &currentId, const QList<CatalogModel> &models,
                              int step);

    static QStringList toggleEnabledIds(const QList<CatalogModel> &models,
                                        QStringList enabledIds, const QString &id, bool enabled);
};
