// Keeps a view's failure inside that view: whatever throws while one view draws (a value the
// view did not expect, a bug) replaces that view with its error line, and the header, the tabs
// and the other views go on working.
import { Component, type ComponentChildren } from "preact";
import { errorString } from "./bridge";
import { t } from "./i18n";
import { ErrorText } from "./widgets";

interface ViewBoundaryProps {
  /** Whether the view is the current one; coming back to a failed view draws it afresh. */
  active: boolean;
  children: ComponentChildren;
}

interface ViewBoundaryState {
  failure: string | null;
}

export class ViewBoundary extends Component<ViewBoundaryProps, ViewBoundaryState> {
  state: ViewBoundaryState = { failure: null };

  static getDerivedStateFromError(error: unknown): ViewBoundaryState {
    return { failure: errorString(error) };
  }

  componentDidCatch(error: unknown): void {
    console.error("a view failed while drawing", error);
  }

  componentDidUpdate(previous: ViewBoundaryProps): void {
    if (this.state.failure !== null && this.props.active && !previous.active) this.setState({ failure: null });
  }

  render() {
    if (this.state.failure === null) return this.props.children;
    return <ErrorText text={t("This view could not be shown ({error}). The other views still work.", { error: this.state.failure })} />;
  }
}
