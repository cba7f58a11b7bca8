-- The local realtime feed: every table in the realtime publication announces
-- its row changes on one notification channel, with the row's owner, so that
-- the server passes each change only to that account's subscribers.
create schema if not exists local_backend;

create or replace function local_backend.announce_change()
returns trigger
language plpgsql
as $$
declare
  changed jsonb := to_jsonb(case when tg_op = 'DELETE' then old else new end);
begin
  perform pg_notify('local_realtime', json_build_object(
    'schema', tg_table_schema,
    'table', tg_table_name,
    'type', tg_op,
    'owner', changed ->> 'owner_id',
    'id', changed ->> 'id')::text);
  return null;
end
$$;

do $$
declare
  published record;
begin
  for published in select schemaname, tablename from pg_publication_tables where pubname = 'supabase_realtime' loop
    execute format('drop trigger if exists local_realtime_announce on %I.%I', published.schemaname, published.tablename);
    execute format('create trigger local_realtime_announce after insert or update or delete on %I.%I '
                   'for each row execute function local_backend.announce_change()',
                   published.schemaname, published.tablename);
  end loop;
end
$$;
