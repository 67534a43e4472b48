// Sign-in for the cloud back end, and the token hand-off: while a cloud transcription runs, the
// program asks for a fresh sign-in token before each request ("clerk_token_request" with a nonce)
// and this window answers with clerk_token_response. Tokens are passed on and never kept, shown
// or logged.
import type { Api } from "./commands";
import type { Unlisten } from "./transport";

export interface SignIn {
  readonly available: boolean;
  // Why cloud transcription cannot start, when sign-in is not available.
  readonly reason: string;
  // The signed-in user's current token, or null when nobody is signed in.
  token(): Promise<string | null>;
}

// This build has no sign-in service to reach.
export const noSignIn: SignIn = {
  available: false,
  reason: "Cloud transcription needs you to sign in, and signing in is not available in this build.",
  token: async () => null,
};

// Answers every token request of the program. Without a token the answer is blank, which makes
// the job go on at once with the token it was started with instead of waiting for the request to
// time out.
export function answerTokenRequests(api: Api, signIn: SignIn): Unlisten {
  return api.onClerkTokenRequest((nonce) => {
    void (async () => {
      let token = "";
      try {
        token = (await signIn.token()) ?? "";
      } catch {
        // No fresh token: the blank answer lets the job keep its own.
      }
      try {
        await api.clerkTokenResponse(nonce, token);
      } catch {
        // The job may have ended; nobody waits for this answer any more.
      }
    })();
  });
}
