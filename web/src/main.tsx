import "./styles.css";
import { startUi } from "./app";

startUi().catch((error: unknown) => {
  // Nothing is drawn when the page cannot start; the reason goes to the console.
  console.error(error);
});
