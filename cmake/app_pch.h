// Qt headers compiled once for the app's translation units.
#pragma once
#include <QtCore>
#include <QtGui>
#include <QtWidgets>
