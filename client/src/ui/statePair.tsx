// A provider's state and its actions, in two contexts: the actions keep their identity, so the
// components that only act are not drawn again whenever the state changes.
import { createContext, useContext, type ReactNode } from "react";

export interface StatePair<State, Actions> {
  Provider(props: { state: State; actions: Actions; children: ReactNode }): ReactNode;
  useState(): State;
  useActions(): Actions;
}

/** The contexts and hooks of the provider `${name}Provider`. */
export function createStatePair<State, Actions>(name: string): StatePair<State, Actions> {
  const StateContext = createContext<State | null>(null);
  const ActionsContext = createContext<Actions | null>(null);
  const outside = (hook: string) => new Error(`use${name}${hook} must be used within a ${name}Provider`);
  return {
    Provider({ state, actions, children }) {
      return (
        <ActionsContext.Provider value={actions}>
          <StateContext.Provider value={state}>{children}</StateContext.Provider>
        </ActionsContext.Provider>
      );
    },
    useState() {
      const value = useContext(StateContext);
      if (value === null) throw outside("State");
      return value;
    },
    useActions() {
      const value = useContext(ActionsContext);
      if (value === null) throw outside("Actions");
      return value;
    },
  };
}
