import { it } from "vitest";
import { freshEnvironment, Session, sleep, dialogAnswers } from "./webdriver";
it("debug", async () => {
  const env = freshEnvironment();
  dialogAnswers(env, []);
  const s = await Session.start(env);
  await sleep(8000);
  console.log(await s.execute("return document.body.innerText.slice(0, 2000) + ' | nav=' + !!document.querySelector('[data-testid=live-nav]');"));
  await s.screenshot("debug-start");
  await s.stop();
});
