#pragma once

class QObject;

// Thread sanitizer's build only: before Qt destroys `object` and the events still posted to it.
void acquirePostedEventsBeforeDestruction(const QObject* object);
