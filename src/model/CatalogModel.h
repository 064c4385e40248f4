#pragma once

#include <QString>

// One model of the server's model list.
struct CatalogModel
{
    QString id; // stored as the selection and sent as the wire model
    QString displayName;
    QString description;
    QString byokProvider; // provider of the user's own key the model uses, or empty

    friend bool operator==(const CatalogModel &, const CatalogModel &) = default;
};
