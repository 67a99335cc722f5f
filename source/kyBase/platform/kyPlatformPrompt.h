#ifndef KYPLATFORMPROMPT_H
#define KYPLATFORMPROMPT_H

/// The answers of the three-way assert prompt (the values of the system's
/// message-box results).
enum kyPlatformPromptAnswer { KY_PROMPT_ABORT = 3, KY_PROMPT_RETRY = 4, KY_PROMPT_IGNORE = 5 };

/// Shows caption and body and asks Abort, Retry or Ignore. It asks only on a
/// terminal (standard input and output both terminals); otherwise, and at the
/// end of the input, it answers Ignore at once without blocking.
int kyPlatformAssertPrompt(const char* caption, const char* body);

#endif
