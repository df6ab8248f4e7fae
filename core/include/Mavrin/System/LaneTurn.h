#ifndef MAVRIN_SYSTEM_LANETURN_H
#define MAVRIN_SYSTEM_LANETURN_H

#include <functional>

namespace Mavrin {
namespace System {

// A serial lane delivers what is queued for it in turns: the messages waiting
// when a turn starts (a bounded number, for a bounded time), one after the
// other on the lane's thread.
// Work that many deliveries of a turn share (one commit for their rows) runs
// once when the turn ends, and the answers the turn gave leave only after it,
// so an answered write is always written.
namespace LaneTurn {

// True while the calling thread delivers a lane's turn.
bool active();
// Runs work once the turn's messages are delivered, before its held answers
// leave; at once when no turn runs on the calling thread.
void atEnd(std::function<void()> work);
// Holds an answer leaving for its client until the turn's end work ran; at
// once when no turn runs on the calling thread.
void holdAnswer(std::function<void()> answer);

// For end work that hands the turn's writes to another thread: the turn's
// answers leave only once every callable returned here has been called,
// on whatever thread. Outside a turn it returns a callable that does nothing.
std::function<void()> holdAnswersUntil();
// The same, for work that may fail: the callable takes 0 when the work was
// done, else the HTTP status (500, 507) with which the held answers fail.
std::function<void(int)> holdAnswersUntilDone();
// While held answers leave: the status they fail with, 0 when the work they
// waited for was done.
int heldAnswerFailure();

// For the lane: starts and ends a turn on the calling thread.
void begin();
void end();

} // namespace LaneTurn
} // namespace System
} // namespace Mavrin

#endif
