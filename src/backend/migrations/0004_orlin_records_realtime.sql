-- Signed-in clients listen to the changes of their records through the
-- realtime feed; the row policies decide which changes each one receives.
do $$
begin
  if not exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
    create publication supabase_realtime;
  end if;
  if not exists (select 1 from pg_publication_tables
                  where pubname = 'supabase_realtime' and schemaname = 'public' and tablename = 'orlin_records') then
    alter publication supabase_realtime add table public.orlin_records;
  end if;
end
$$;
