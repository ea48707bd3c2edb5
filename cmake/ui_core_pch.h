// Qt headers compiled once for the UI core's translation units: Qt Core and Network only.
#pragma once
#include <QtCore>
#include <QtNetwork>
