// The Assistant's own version, shown in the footer, the overview, the updates view and on the poster.
// It sits in a module of its own so that the views need not import the shell that imports them.
export const ASSISTANT_VERSION = "0.18.2";
