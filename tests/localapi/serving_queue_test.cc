#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "localapi/serving_queue.h"

namespace localapi_test {
namespace {

using localapi::ServingJob;
using localapi::ServingQueue;

ServingJob job(std::string target) {
  ServingJob j;
  j.request.target = std::move(target);
  return j;
}

std::vector<std::string> drain(ServingQueue& queue) {
  std::vector<std::string> order;
  while (auto j = queue.take_or_wait()) order.push_back(j->request.target);
  return order;
}

// A newcomer's first request does not wait behind the requests of connections already answered,
// and a stream of newcomers does not starve those: the two lines take turns.
TEST(ServingQueue, FirstRequestsAndTheRestTakeTurns) {
  ServingQueue queue;
  for (const char* t : {"kept1", "kept2", "kept3"}) queue.push(job(t));
  for (const char* t : {"new1", "new2"}) queue.push(job(t), /*first=*/true);
  EXPECT_EQ(drain(queue), (std::vector<std::string>{"new1", "kept1", "new2", "kept2", "kept3"}));

  for (const char* t : {"new3", "new4", "new5"}) queue.push(job(t), true);
  queue.push(job("kept4"));
  EXPECT_EQ(drain(queue), (std::vector<std::string>{"new3", "kept4", "new4", "new5"}));

  // The serving thread waits once the queue is empty: the next push must wake it.
  EXPECT_EQ(queue.push(job("kept5")), ServingQueue::Pushed::QueuedWake);
  EXPECT_EQ(queue.push(job("new6"), true), ServingQueue::Pushed::Queued);
  queue.close();
  EXPECT_FALSE(queue.take_or_wait());
  EXPECT_EQ(queue.push(job("late"), true), ServingQueue::Pushed::Refused);
}

}  // namespace
}  // namespace localapi_test
