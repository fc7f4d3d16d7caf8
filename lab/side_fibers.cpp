#include "lab/side_fibers.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

// The sanitizers follow a switch of stacks only when told of it.
#if defined(__SANITIZE_ADDRESS__)
#define LAB_FIBERS_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define LAB_FIBERS_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LAB_FIBERS_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define LAB_FIBERS_TSAN 1
#endif
#endif
#ifdef LAB_FIBERS_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef LAB_FIBERS_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace campaign_desk::lab {
namespace {

// The runner whose task runs on this thread right now.
thread_local const SideFibers* running_here = nullptr;

}  // namespace

// One side of a switch: a saved context and what the sanitizers know of it.
struct SideFibers::Switch {
  ucontext_t context{};
  const void* stack_bottom = nullptr;  // AddressSanitizer: the stack the context runs on
  std::size_t stack_size = 0;
  void* fake_stack = nullptr;
  void* tsan_fiber = nullptr;

  // Leaves `from` for `to`; returns when `to` switches back (a task and the
  // scheduler only ever switch to each other).
  static void swap(Switch& from, Switch& to, bool from_ends = false) {
#ifdef LAB_FIBERS_ASAN
    __sanitizer_start_switch_fiber(from_ends ? nullptr : &from.fake_stack, to.stack_bottom, to.stack_size);
#endif
#ifdef LAB_FIBERS_TSAN
    __tsan_switch_to_fiber(to.tsan_fiber, 0);
#endif
    if (from_ends) {
      setcontext(&to.context);
      std::terminate();  // setcontext does not return
    }
    swapcontext(&from.context, &to.context);
    from.arrived(to);
  }

  // First thing on this context's stack after a switch into it from `from`,
  // whose stack's bounds are learnt here (the scheduler's is the thread's).
  void arrived([[maybe_unused]] Switch& from) {
#ifdef LAB_FIBERS_ASAN
    __sanitizer_finish_switch_fiber(fake_stack, &from.stack_bottom, &from.stack_size);
#endif
  }
};

struct SideFibers::Fiber {
  Fiber(SideFibers& owner, std::size_t stack_bytes) : owner(owner) {
    page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    mapped = stack_bytes + page;  // below the stack a page that faults: an overflow stops the program
    memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "a task's stack");
    mprotect(memory, page, PROT_NONE);
    own.stack_bottom = static_cast<char*>(memory) + page;
    own.stack_size = stack_bytes;
  }
  ~Fiber() {
#ifdef LAB_FIBERS_TSAN
    if (own.tsan_fiber) __tsan_destroy_fiber(own.tsan_fiber);
#endif
    munmap(memory, mapped);
  }
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Ready to run `job` from its start.
  void prepare(const std::function<void()>* job) {
    task = job;
    ended = false;
    failure = nullptr;
    if (getcontext(&own.context) != 0) throw std::system_error(errno, std::generic_category(), "getcontext");
    own.context.uc_stack.ss_sp = const_cast<void*>(own.stack_bottom);
    own.context.uc_stack.ss_size = own.stack_size;
    own.context.uc_link = nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(this);
    makecontext(&own.context, reinterpret_cast<void (*)()>(&SideFibers::enter), 2,
                static_cast<unsigned>(address >> 32), static_cast<unsigned>(address & 0xffffffffu));
#ifdef LAB_FIBERS_TSAN
    // A fresh one each time: a task's entry frame is left, never returned
    // from, and would pile up in a reused one.
    if (own.tsan_fiber) __tsan_destroy_fiber(own.tsan_fiber);
    own.tsan_fiber = __tsan_create_fiber(0);
#endif
  }

  SideFibers& owner;
  std::size_t page = 0;
  std::size_t mapped = 0;
  void* memory = nullptr;
  Switch own;
  const std::function<void()>* task = nullptr;
  bool ended = true;
  std::exception_ptr failure;
};

SideFibers::SideFibers(std::size_t stack_bytes) : stack_bytes_(stack_bytes), scheduler_(std::make_unique<Switch>()) {}

bool SideFibers::quiet_in_this_build() {
#ifdef LAB_FIBERS_ASAN
  return false;
#else
  return true;
#endif
}

SideFibers::~SideFibers() = default;

void SideFibers::enter(unsigned high, unsigned low) {
  auto& fiber = *reinterpret_cast<Fiber*>((static_cast<std::uintptr_t>(high) << 32) | low);
  fiber.own.arrived(*fiber.owner.scheduler_);
  try {
    (*fiber.task)();
  } catch (...) {
    fiber.failure = std::current_exception();
  }
  fiber.ended = true;
  Switch::swap(fiber.own, *fiber.owner.scheduler_, true);
}

void SideFibers::run(std::initializer_list<const std::function<void()>*> tasks) {
  if (running_here == this || current_) throw std::logic_error("SideFibers::run from within one of its tasks");
  while (fibers_.size() < tasks.size()) fibers_.push_back(std::make_unique<Fiber>(*this, stack_bytes_));
  std::size_t count = 0;
  for (const auto* task : tasks) fibers_[count++]->prepare(task);
#ifdef LAB_FIBERS_TSAN
  scheduler_->tsan_fiber = __tsan_get_current_fiber();
#endif

  for (bool alive = true; alive;) {
    alive = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (fibers_[i]->ended) continue;
      switch_to(*fibers_[i]);
      alive = alive || !fibers_[i]->ended;
    }
  }
  for (std::size_t i = 0; i < count; ++i)
    if (fibers_[i]->failure) std::rethrow_exception(fibers_[i]->failure);
}

void SideFibers::switch_to(Fiber& fiber) {
  const SideFibers* const outer = running_here;
  current_ = &fiber;
  running_here = this;
  Switch::swap(*scheduler_, fiber.own);
  running_here = outer;
  current_ = nullptr;
}

bool SideFibers::in_task() const { return running_here == this && current_ != nullptr; }

void SideFibers::yield() {
  if (!in_task()) throw std::logic_error("SideFibers::yield outside its tasks");
  Fiber& fiber = *current_;
  Switch::swap(fiber.own, *scheduler_);
}

}  // namespace campaign_desk::lab
