// A check that the user completes in the browser while the launcher polls
// for its outcome (the human check of the sign-in; browser pairing too).
// One loop runs at a time: a newer run, cancel(), the caller's `wanted()`
// turning false (the pane was left) or the end of the ticket's time ends
// the older loop, which then changes nothing.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class PollLoop {
  // intervalMs: time between polls; defaultTtlS: how long a ticket lives
  // when its answer does not say (its `ttl`, in seconds).
  constructor({ intervalMs, defaultTtlS }) {
    this.intervalMs = intervalMs;
    this.defaultTtlS = defaultTtlS;
    this.generation = 0;
  }

  // Stops the running loop, if any.
  cancel() {
    this.generation += 1;
  }

  // Runs one check:
  //   start()            asks for a ticket (a promise)
  //   onTicket(ticket)   the ticket arrived; polling begins
  //   poll(ticket)       asks for the status (a promise; a failed poll is retried)
  //   decide(status)     null to go on polling, or the outcome that ends the loop
  //   wanted()           false once the caller no longer wants the outcome
  // Resolves with { outcome, ticket }: the outcome decide() gave, "failed"
  // when start() failed, "timed-out" when the ticket's time ran out, or
  // "stopped" when the loop was ended from outside.
  async run({ start, onTicket = () => {}, poll, decide, wanted = () => true }) {
    this.generation += 1;
    const generation = this.generation;
    const current = () => generation === this.generation && wanted();
    let ticket;
    try {
      ticket = await start();
    } catch (err) {
      return { outcome: current() ? 'failed' : 'stopped', ticket: null };
    }
    if (!current()) return { outcome: 'stopped', ticket };
    onTicket(ticket);
    const ttl = ticket && typeof ticket.ttl === 'number' && ticket.ttl > 0 ? ticket.ttl : this.defaultTtlS;
    const deadline = Date.now() + ttl * 1000;
    while (Date.now() < deadline) {
      await sleep(this.intervalMs);
      if (!current()) return { outcome: 'stopped', ticket };
      let status;
      try {
        status = await poll(ticket);
      } catch (err) {
        continue;
      }
      if (!current()) return { outcome: 'stopped', ticket };
      const outcome = decide(status);
      if (outcome) return { outcome, ticket };
    }
    return { outcome: current() ? 'timed-out' : 'stopped', ticket };
  }
}
