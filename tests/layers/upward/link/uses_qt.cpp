// Qt below the views.
#include <QString>
