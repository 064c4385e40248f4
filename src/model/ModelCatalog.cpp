#include "model/ModelCatalog.h"

ModelCatalog::ModelCatalog(QObject *parent)
    : QObject(parent)
{
}

ModelCatalog *ModelCatalog::instance()
{
    static ModelCatalog catalog;
    return &catalog;
}

void ModelCatalog::setModels(const QList<CatalogModel> &models)
{
    m_models = models;
    m_lastError.clear();
    emit changed();
}

void ModelCatalog::setLastError(const QString &text)
{
    m_lastError = text;
    emit changed();
}
